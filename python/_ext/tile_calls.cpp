#include "tile_calls.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aligned_input.hpp"
#include "binding_state.hpp"
#include "metric_argument.hpp"
#include "result_arrays.hpp"
#include "rules/exclusion.hpp"
#include "zone_argument.hpp"
#include "velorin_kernels.hpp"

namespace velorin_module {
namespace {

// These functions are called by the package with values it computed, but
// they are public: anything that would make a kernel read or write outside an
// array is refused here with a ValueError.
std::size_t windows_of(const InputArray &T, std::size_t m, const char *name) {
    const std::size_t n = T.shape(0);
    if (m == 0 || m > n)
        throw std::invalid_argument(std::string("the window must be between 1 and the length of ") + name);
    return n - m + 1;
}

void check_stats(const StatsArray &stats, const KindArray &kind, std::size_t windows,
                 const char *name) {
    if (stats.shape(1) != windows || kind.shape(0) != windows)
        throw std::invalid_argument(std::string("the statistics of ") + name +
                                    " must hold one value per window (" + std::to_string(windows) +
                                    ")");
}

void check_range(std::size_t lo, std::size_t hi, std::size_t windows, const char *what) {
    if (lo > hi || hi > windows)
        throw std::invalid_argument(std::string(what) + " must satisfy start <= stop <= " +
                                    std::to_string(windows));
}

// Each row keeps a list of k partners. The list sizes are multiplied in
// checked arithmetic: a huge k must be refused before anything is allocated,
// not wrap round to a short buffer that the kernel then writes past.
std::size_t list_cells(std::size_t rows, std::size_t k) {
    if (k == 0)
        throw std::invalid_argument("k must be at least 1");
    if (rows != 0 && k > SIZE_MAX / 8 / rows)
        throw std::length_error("k is too large: lists of " + std::to_string(rows) + " rows of " +
                                std::to_string(k) + " partners do not fit in memory");
    return rows * k;
}

// Window statistics are split over threads only in parts of this many
// windows or more (below, a part costs less than starting a thread).
constexpr std::size_t kWindowsPerPart = 16384;
constexpr std::size_t kMaxThreads = 256;

// work(0) .. work(count - 1) on threads of their own (the last on this one),
// all joined before returning; the first exception is rethrown.
template <typename Work>
void run_side_by_side(std::size_t count, Work &&work) {
    std::vector<std::exception_ptr> failures(count);
    auto guarded = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    {
        std::vector<std::thread> workers;
        workers.reserve(count - 1);
        struct JoinAll {
            std::vector<std::thread> &threads;
            ~JoinAll() {
                for (auto &thread : threads)
                    thread.join();
            }
        } join_all{workers};
        for (std::size_t i = 0; i + 1 < count; ++i)
            workers.emplace_back(guarded, i);
        guarded(count - 1);
    }
    for (const auto &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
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

WindowStatistics window_statistics(InputArray T, std::size_t m, std::size_t threads) {
    require_initialized();
    const std::size_t n = T.shape(0), windows = windows_of(T, m, "T");
    if (threads < 1 || threads > kMaxThreads)
        throw std::invalid_argument("threads must be between 1 and " + std::to_string(kMaxThreads));
    std::vector<double> filled(n), stats(5 * windows);
    std::vector<std::uint8_t> kind(windows);
    const Aligned<double> t(T);
    {
        nb::gil_scoped_release unlocked;
        // Parts of whole blocks, at most one per thread and none smaller
        // than kWindowsPerPart, run side by side: their bits are those of
        // one pass (each part recomputes the block before it for its first
        // increment), so the result does not depend on the threads.
        const std::size_t block = velorin_rules::statistics_block_windows(m);
        const std::size_t blocks = (windows + block - 1) / block;
        const std::size_t parts = std::max<std::size_t>(
            1, std::min({threads, blocks, windows / kWindowsPerPart}));
        ::fill_series_gaps(t.data(), filled.data(), n);
        if (parts == 1) {
            ::centred_window_statistics_part(t.data(), filled.data(), stats.data(), kind.data(), n, m, 0, windows);
        } else {
            const std::size_t per_part = (blocks + parts - 1) / parts * block;
            run_side_by_side(parts, [&](std::size_t part) {
                const std::size_t w0 = part * per_part, w1 = std::min(windows, w0 + per_part);
                if (w0 < w1)
                    ::centred_window_statistics_part(t.data(), filled.data(), stats.data(), kind.data(), n, m,
                                                     w0, w1);
            });
        }
    }
    return WindowStatistics(
        nb::make_tuple(to_numpy(filled), to_numpy(stats, {5, windows}), to_numpy(kind)));
}

namespace {

void check_shapes(const std::optional<ShapesArray> &shapes, std::size_t windows, bool normalize, const char *name) {
    if (!shapes)
        return;
    if (!normalize)
        throw std::invalid_argument("shapes are for z-normalized distances (normalize=True)");
    if (shapes->shape(1) != windows)
        throw std::invalid_argument(std::string(name) + " must have one column per window (" +
                                    std::to_string(windows) + "), got " + std::to_string(shapes->shape(1)));
}

}  // namespace

ShapesResult window_shapes(InputArray T, std::size_t m) {
    require_initialized();
    const std::size_t windows = windows_of(T, m, "T");
    std::vector<double> shapes(4 * windows);
    const Aligned<double> t(T);
    {
        nb::gil_scoped_release unlocked;
        ::window_shapes(t.data(), shapes.data(), T.shape(0), m);
    }
    return ShapesResult(to_numpy(shapes, {4, windows}));
}

ResultObject distance_profile(InputArray Q, InputArray T, bool normalize, double p,
                              std::optional<ShapesArray> shapes) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t m = Q.shape(0), windows = windows_of(T, m, "T");
    check_shapes(shapes, windows, normalize, "shapes");
    std::vector<double> out(windows);
    const Aligned<double> q(Q), t(T);
    {
        nb::gil_scoped_release unlocked;
        if (shapes) {
            const Aligned<double> given(*shapes);
            ::shaped_distance_profile(q.data(), t.data(), given.data(), out.data(), m, T.shape(0));
        } else {
            ::distance_profile(q.data(), t.data(), out.data(), m, T.shape(0), metric);
        }
    }
    return ResultObject(to_numpy(out));
}

ResultObject pair_distances(InputArray TA, InputArray TB, IndexInput rows, IndexInput partners,
                            std::size_t m, bool normalize, double p, std::optional<ShapesArray> shapes_A,
                            std::optional<ShapesArray> shapes_B) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t windows_A = windows_of(TA, m, "TA"), windows_B = windows_of(TB, m, "TB");
    if (shapes_A.has_value() != shapes_B.has_value())
        throw std::invalid_argument("shapes_A and shapes_B go together");
    check_shapes(shapes_A, windows_A, normalize, "shapes_A");
    check_shapes(shapes_B, windows_B, normalize, "shapes_B");
    const std::size_t count = rows.shape(0);
    if (partners.shape(0) != count)
        throw std::invalid_argument("rows and partners must have the same length");
    std::vector<double> out(count);
    const Aligned<double> ta(TA), tb(TB);
    const Aligned<std::int64_t> r(rows), partner(partners);
    {
        nb::gil_scoped_release unlocked;
        if (shapes_A) {
            const Aligned<double> sa(*shapes_A), sb(*shapes_B);
            ::shaped_pair_distances(ta.data(), tb.data(), sa.data(), sb.data(), r.data(), partner.data(), out.data(),
                                    count, TA.shape(0), TB.shape(0), m);
        } else {
            ::pair_distances(ta.data(), tb.data(), r.data(), partner.data(), out.data(), count, TA.shape(0),
                             TB.shape(0), m, metric);
        }
    }
    return ResultObject(to_numpy(out));
}

CarriedBounds carry_pair_bounds(InputArray T, InputArray mean, InputArray M, InputArray errors, std::size_t m0,
                                std::size_t m1, IndexInput windows, IndexInput partners, InputArray upper,
                                std::optional<InputArray> lower, bool normalize, double p, bool prepend) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    if (m0 == 0 || m1 <= m0)
        throw std::invalid_argument("the lengths must satisfy 1 <= m0 < m1");
    const std::size_t count = windows.shape(0);
    // Appended, a window must fit at m1; prepended, at m0, with room before it.
    const std::size_t windows_at_m1 = windows_of(T, prepend ? m0 : m1, "T");
    const std::int64_t least = prepend ? static_cast<std::int64_t>(m1 - m0) : 0;
    if (partners.shape(0) != count || upper.shape(0) != count || (lower && lower->shape(0) != count))
        throw std::invalid_argument("windows, partners, upper and lower must have the same length");
    if (errors.shape(0) != 4)
        throw std::invalid_argument("errors must hold 4 values");
    // The statistics are read at every index given (z-normalized).
    const std::size_t stats_size = normalize ? std::min(mean.shape(0), M.shape(0)) : windows_at_m1;
    const std::size_t limit = std::min(windows_at_m1, stats_size);
    const std::int64_t *first = windows.data(), *second = partners.data();
    for (std::size_t k = 0; k < count; ++k)
        if (first[k] < least || second[k] < least || static_cast<std::size_t>(first[k]) >= limit ||
            static_cast<std::size_t>(second[k]) >= limit)
            throw std::invalid_argument("every window must lie within the windows of the series and the statistics");
    std::vector<double> upper_out(count), lower_out(lower ? count : 0), errors_out(errors.data(), errors.data() + 4);
    const Aligned<double> t(T), mu(mean), sums(M), up(upper);
    std::optional<Aligned<double>> low;
    if (lower)
        low.emplace(*lower);
    const Aligned<std::int64_t> w(windows), j(partners);
    {
        nb::gil_scoped_release unlocked;
        ::carry_pair_bounds(t.data(), mu.data(), sums.data(), errors_out.data(), m0, m1, metric, w.data(),
                            j.data(), count, up.data(), low ? low->data() : nullptr, upper_out.data(),
                            lower ? lower_out.data() : nullptr, prepend);
    }
    return CarriedBounds(nb::make_tuple(to_numpy(upper_out), lower ? to_numpy(lower_out) : nb::none(),
                                        to_numpy(errors_out)));
}

namespace {

// The window arrays the proposal walk reads and updates, checked and copied.
struct ProposalArrays {
    Aligned<double> t, mu, inv;
    std::vector<double> best;
    std::vector<std::int64_t> partner;

    ProposalArrays(InputArray T, InputArray mean, InputArray inv_norm, std::size_t m, InputArray best_in,
                   IndexInput partner_in)
        : t(T), mu(mean), inv(inv_norm) {
        const std::size_t windows = windows_of(T, m, "T");
        if (mean.shape(0) != windows || inv_norm.shape(0) != windows || best_in.shape(0) != windows ||
            partner_in.shape(0) != windows)
            throw std::invalid_argument("mean, inv_norm, best and partner must hold one value per window (" +
                                        std::to_string(windows) + ")");
        const Aligned<double> b(best_in);
        const Aligned<std::int64_t> j(partner_in);
        best.assign(b.data(), b.data() + windows);
        partner.assign(j.data(), j.data() + windows);
    }

    Proposals result() { return Proposals(nb::make_tuple(to_numpy(best), to_numpy(partner))); }
};

}  // namespace

Proposals diagonal_candidates(InputArray T, InputArray mean, InputArray inv_norm, std::size_t m,
                              IndexInput pieces, InputArray best, IndexInput partner,
                              std::optional<InputArray> squares) {
    require_initialized();
    ProposalArrays a(T, mean, inv_norm, m, best, partner);
    if (pieces.shape(0) % 4 != 0)
        throw std::invalid_argument("pieces must hold quadruples (first row, first diagonal, diagonals, rows)");
    if (squares && squares->shape(0) != a.best.size())
        throw std::invalid_argument("squares must hold one value per window (" + std::to_string(a.best.size()) + ")");
    const Aligned<std::int64_t> g(pieces);
    std::optional<Aligned<double>> sq;
    if (squares)
        sq.emplace(*squares);
    {
        nb::gil_scoped_release unlocked;
        ::diagonal_candidates(a.t.data(), a.mu.data(), a.inv.data(), T.shape(0), m, g.data(), pieces.shape(0) / 4,
                              a.best.data(), a.partner.data(), sq ? sq->data() : nullptr);
    }
    return a.result();
}

TileResult selfjoin_tile(InputArray T, StatsArray stats, KindArray kind, std::size_t m,
                         std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                         bool normalize, const StopFlag *stop, std::size_t first_diagonal, double p) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t windows = windows_of(T, m, "T");
    check_stats(stats, kind, windows, "T");
    check_range(r0, r1, windows, "rows");
    check_range(c0, c1, windows, "columns");
    // Beyond the last diagonal there is nothing: no value past it can change a
    // result, and the tile's signed arithmetic on diagonals stays in range.
    first_diagonal = std::min(first_diagonal, windows);
    TileBuffers out(r1 - r0, c1 - c0);
    const Aligned<double> t(T), s(stats);
    {
        nb::gil_scoped_release unlocked;
        ::selfjoin_tile(t.data(), s.data(), kind.data(), out.row_distance.data(),
                        out.row_index.data(), out.col_distance.data(), out.col_index.data(),
                        T.shape(0), m, metric, r0, r1, c0, c1, stop ? &stop->stopped : nullptr,
                        first_diagonal);
    }
    return out.to_python();
}

TileResult abjoin_tile(InputArray TA, StatsArray stats_A, KindArray kind_A, InputArray TB,
                       StatsArray stats_B, KindArray kind_B, std::size_t m, std::size_t r0,
                       std::size_t r1, std::size_t c0, std::size_t c1, bool normalize,
                       const StopFlag *stop, double p) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t rows = windows_of(TA, m, "TA"), cols = windows_of(TB, m, "TB");
    check_stats(stats_A, kind_A, rows, "TA");
    check_stats(stats_B, kind_B, cols, "TB");
    check_range(r0, r1, rows, "rows");
    check_range(c0, c1, cols, "columns");
    TileBuffers out(r1 - r0, c1 - c0);
    const Aligned<double> ta(TA), tb(TB), sa(stats_A), sb(stats_B);
    {
        nb::gil_scoped_release unlocked;
        ::abjoin_tile(ta.data(), sa.data(), kind_A.data(), tb.data(), sb.data(),
                      kind_B.data(), out.row_distance.data(), out.row_index.data(),
                      out.col_distance.data(), out.col_index.data(), TA.shape(0), TB.shape(0), m,
                      metric, r0, r1, c0, c1, stop ? &stop->stopped : nullptr);
    }
    return out.to_python();
}


NeighbourResult nearest_neighbours_rows(InputArray TA, StatsArray stats_A, KindArray kind_A, InputArray TB,
                                        StatsArray stats_B, KindArray kind_B, std::size_t m, std::size_t k,
                                        std::size_t r0, std::size_t r1, bool normalize, bool self,
                                        const StopFlag *stop, double p, std::int64_t zone) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t windows_A = windows_of(TA, m, "TA");
    check_stats(stats_A, kind_A, windows_A, "TA");
    if (!self) {
        const std::size_t windows_B = windows_of(TB, m, "TB");
        check_stats(stats_B, kind_B, windows_B, "TB");
    }
    check_range(r0, r1, windows_A, "rows");
    list_cells(windows_A, k);  // the kernel's own lists hold at most a row per window
    const std::size_t cells = list_cells(r1 - r0, k);
    std::vector<double> P(cells);
    std::vector<std::int64_t> I(cells);
    const Aligned<double> ta(TA), sa(stats_A), tb(TB), sb(stats_B);
    {
        nb::gil_scoped_release unlocked;
        ::nearest_neighbours_rows(ta.data(), sa.data(), kind_A.data(), tb.data(), sb.data(), kind_B.data(),
                                  TA.shape(0), TB.shape(0), m, metric, self, k, r0, r1, P.data(), I.data(),
                                  stop ? &stop->stopped : nullptr, zone_argument(zone));
    }
    return NeighbourResult(nb::make_tuple(to_numpy(P, {r1 - r0, k}), to_numpy(I, {r1 - r0, k})));
}

UpperNeighbourResult nearest_neighbours_upper(InputArray T, StatsArray stats, KindArray kind, std::size_t m,
                                              std::size_t k, std::size_t r0, std::size_t r1, InputArray levels,
                                              bool normalize, const StopFlag *stop, double p, std::int64_t zone) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t windows = windows_of(T, m, "T");
    check_stats(stats, kind, windows, "T");
    check_range(r0, r1, windows, "rows");
    if (levels.shape(0) != windows)
        throw std::invalid_argument("levels must hold one distance per window (" + std::to_string(windows) + "), got " +
                                    std::to_string(levels.shape(0)));
    // The first column any row reaches, as the kernel reaches it.
    const std::size_t e = std::min(velorin_rules::zone_or_default(zone_argument(zone), m), windows);
    const std::size_t first_col = velorin_rules::first_column_beyond(r0, e, windows), cols = windows - first_col;
    list_cells(windows, k);  // the kernel's own lists hold at most a row per window
    const std::size_t row_cells = list_cells(r1 - r0, k), col_cells = list_cells(cols, k);
    std::vector<double> row_P(row_cells), col_P(col_cells);
    std::vector<std::int64_t> row_I(row_cells), col_I(col_cells);
    const Aligned<double> t(T), s(stats), known(levels);
    {
        nb::gil_scoped_release unlocked;
        ::nearest_neighbours_upper(t.data(), s.data(), kind.data(), T.shape(0), m, metric, k, r0, r1, known.data(),
                                   row_P.data(), row_I.data(), col_P.data(), col_I.data(),
                                   stop ? &stop->stopped : nullptr, zone_argument(zone));
    }
    return UpperNeighbourResult(nb::make_tuple(to_numpy(row_P, {r1 - r0, k}), to_numpy(row_I, {r1 - r0, k}),
                                               first_col, to_numpy(col_P, {cols, k}), to_numpy(col_I, {cols, k})));
}

}  // namespace velorin_module
