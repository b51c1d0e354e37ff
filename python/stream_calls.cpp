#include "stream_calls.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "aligned_input.hpp"
#include "binding_state.hpp"
#include "velorin_kernels.hpp"

namespace velorin_module {
namespace {

// The kernel reads and writes every array up to the last new window: each
// must be that long, and aligned for its type.
template <typename Array>
void require(const Array &array, std::size_t at_least, const char *name) {
    if (array.shape(array.ndim() - 1) < at_least)
        throw std::invalid_argument(std::string(name) + " must hold at least " + std::to_string(at_least) +
                                    " values");
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(double) != 0)
        throw std::invalid_argument(std::string(name) + " must be aligned");
}

}  // namespace

StreamCounters streaming_append(InputArray T, InputArray filled, StateStats stats, KindArray kind,
                                InputArray weight, StateArray carried, StateArray P, StateIndexArray I,
                                StateArray left_P, StateIndexArray left_I, StateArray right_P,
                                StateIndexArray right_I, StateIndexArray cuts, std::size_t cut_count,
                                std::size_t since_refresh, double peak, std::size_t m, bool normalize,
                                std::size_t first, std::size_t last) {
    require_initialized();
    if (m == 0 || first == 0 || first > last)
        throw std::invalid_argument("streaming_append needs m >= 1 and 1 <= first <= last");
    // The points of `last` windows, without wrapping round for any m or last.
    if (m > T.shape(0) || last > T.shape(0) - m + 1)
        throw std::invalid_argument("T must hold the points of every window up to last");
    const std::size_t windows = last, points = last + m - 1;
    require(T, points, "T");
    require(filled, points, "filled");
    require(stats, windows, "stats");
    require(kind, windows, "kind");
    require(weight, windows, "weight");
    require(carried, windows, "carried");
    require(P, windows, "P");
    require(I, windows, "I");
    require(left_P, windows, "left_P");
    require(left_I, windows, "left_I");
    require(right_P, windows, "right_P");
    require(right_I, windows, "right_I");
    if (cut_count > cuts.shape(0))
        throw std::invalid_argument("cut_count must not exceed the length of cuts");
    require(cuts, cut_count + (last - first), "cuts");
    for (std::size_t t = 0; t < cut_count; ++t)
        if (cuts.data()[t] < 0 || static_cast<std::size_t>(cuts.data()[t]) >= first)
            throw std::invalid_argument("cuts must name windows before `first`");
    // Partner indices are only ever compared and stored by the kernel, never
    // followed, so they need no check here (that would cost O(n) a call).

    const std::size_t stride = stats.shape(1);
    const double *s = stats.data();
    StreamingJoin state{T.data(), filled.data(), s, s + stride, s + 2 * stride, s + 3 * stride,
                        s + 4 * stride, kind.data(), weight.data(), carried.data(), P.data(),
                        left_P.data(), right_P.data(), I.data(), left_I.data(), right_I.data(),
                        cuts.data(), cut_count, since_refresh, peak, m, normalize};
    {
        nb::gil_scoped_release unlocked;
        ::streaming_append(&state, first, last);
    }
    return StreamCounters(nb::make_tuple(state.cut_count, state.since_refresh, state.peak));
}

}  // namespace velorin_module
