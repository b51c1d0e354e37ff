#include "tile_calls.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding_state.hpp"
#include "result_arrays.hpp"
#include "velorin_kernels.hpp"

namespace velorin_module {
namespace {

// These functions are called by the package with indices it computed, but
// they are public: anything that would make a kernel read or write outside an
// array is refused here with a ValueError.
std::size_t windows_of(const InputArray &T, std::size_t m, const char *name) {
    const std::size_t n = T.shape(0);
    if (m == 0 || m > n)
        throw std::invalid_argument(std::string("the window must be between 1 and the length of ") + name);
    return n - m + 1;
}

void check_stat(const InputArray &stat, std::size_t windows, const char *name) {
    if (stat.shape(0) != windows)
        throw std::invalid_argument(std::string(name) + " must hold one value per window (" +
                                    std::to_string(windows) + ")");
}

void check_range(std::size_t lo, std::size_t hi, std::size_t windows, const char *what) {
    if (lo > hi || hi > windows)
        throw std::invalid_argument(std::string(what) + " must satisfy start <= stop <= " +
                                    std::to_string(windows));
}

struct TileBuffers {
    std::vector<double> row_distance, col_distance;
    std::vector<std::int64_t> row_index, col_index;
    TileBuffers(std::size_t rows, std::size_t cols)
        : row_distance(rows), col_distance(cols), row_index(rows), col_index(cols) {}
    TileResult to_python() {
        return TileResult(nb::make_tuple(to_numpy(row_distance), to_numpy(row_index),
                                         to_numpy(col_distance), to_numpy(col_index)));
    }
};

}  // namespace

ResultObject window_squared_sums(InputArray T, std::size_t m) {
    require_initialized();
    const std::size_t windows = windows_of(T, m, "T");
    std::vector<double> out(windows);
    {
        nb::gil_scoped_release unlocked;
        ::compute_squared_sum(T.data(), out.data(), T.shape(0), m);
    }
    return ResultObject(to_numpy(out));
}

TileResult selfjoin_tile(InputArray T, std::size_t m, InputArray stat_a, InputArray stat_b,
                         std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                         bool normalize) {
    require_initialized();
    const std::size_t windows = windows_of(T, m, "T");
    check_stat(stat_a, windows, "stat_a");
    check_stat(stat_b, windows, "stat_b");
    check_range(r0, r1, windows, "rows");
    check_range(c0, c1, windows, "columns");
    TileBuffers out(r1 - r0, c1 - c0);
    {
        nb::gil_scoped_release unlocked;
        ::selfjoin_tile(T.data(), m, stat_a.data(), stat_b.data(), normalize, r0, r1, c0, c1,
                        out.row_distance.data(), out.row_index.data(), out.col_distance.data(),
                        out.col_index.data());
    }
    return out.to_python();
}

TileResult abjoin_tile(InputArray TA, InputArray TB, std::size_t m, InputArray stat_a_A,
                       InputArray stat_b_A, InputArray stat_a_B, InputArray stat_b_B,
                       std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                       bool normalize) {
    require_initialized();
    const std::size_t rows = windows_of(TA, m, "TA"), cols = windows_of(TB, m, "TB");
    check_stat(stat_a_A, rows, "stat_a_A");
    check_stat(stat_b_A, rows, "stat_b_A");
    check_stat(stat_a_B, cols, "stat_a_B");
    check_stat(stat_b_B, cols, "stat_b_B");
    check_range(r0, r1, rows, "rows");
    check_range(c0, c1, cols, "columns");
    TileBuffers out(r1 - r0, c1 - c0);
    {
        nb::gil_scoped_release unlocked;
        ::abjoin_tile(TA.data(), TB.data(), m, stat_a_A.data(), stat_b_A.data(), stat_a_B.data(),
                      stat_b_B.data(), normalize, r0, r1, c0, c1, out.row_distance.data(),
                      out.row_index.data(), out.col_distance.data(), out.col_index.data());
    }
    return out.to_python();
}

}  // namespace velorin_module
