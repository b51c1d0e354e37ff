#include "multi_calls.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "metric_argument.hpp"
#include "binding_state.hpp"
#include "result_arrays.hpp"
#include "rules/exclusion.hpp"
#include "zone_argument.hpp"
#include "velorin_kernels.hpp"

namespace velorin_module {

// Public, so every shape the kernel relies on is checked here: nothing it
// reads or writes may lie outside the arrays.
namespace {

// The dimensions, window, statistics, rows and `include` of a call, checked;
// returns the number of windows.
std::size_t check_multi_call(SeriesMatrix T, SeriesMatrix stats, KindMatrix kind, InputArray unscale, std::size_t m,
                             std::size_t r0, std::size_t r1, std::size_t include) {
    const std::size_t d = T.shape(0), n = T.shape(1);
    if (d == 0)
        throw std::invalid_argument("T must hold at least one dimension");
    if (m == 0 || m > n)
        throw std::invalid_argument("the window must be between 1 and the length of T");
    const std::size_t windows = n - m + 1;
    if (stats.shape(0) != d || stats.shape(1) != 5 * windows || kind.shape(0) != d || kind.shape(1) != windows)
        throw std::invalid_argument("the statistics must hold one row per dimension and one value per window (" +
                                    std::to_string(windows) + ")");
    if (unscale.shape(0) != d)
        throw std::invalid_argument("unscale must hold one value per dimension");
    if (r0 > r1 || r1 > windows)
        throw std::invalid_argument("rows must satisfy start <= stop <= " + std::to_string(windows));
    if (include > d)
        throw std::invalid_argument("include must be at most the number of dimensions");
    return windows;
}

}  // namespace

MultiRows multi_selfjoin_rows(SeriesMatrix T, SeriesMatrix stats, KindMatrix kind, InputArray unscale,
                              std::size_t m, std::size_t r0, std::size_t r1, bool normalize, bool discords,
                              std::size_t include, const StopFlag *stop, double p, std::int64_t zone) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    check_multi_call(T, stats, kind, unscale, m, r0, r1, include);
    const std::size_t d = T.shape(0), n = T.shape(1);
    std::vector<double> P(d * (r1 - r0));
    std::vector<std::int64_t> I(d * (r1 - r0));
    {
        nb::gil_scoped_release unlocked;
        ::multi_selfjoin_rows(T.data(), stats.data(), kind.data(), unscale.data(), d, n, m, metric, discords,
                              include, r0, r1, P.data(), I.data(), stop ? &stop->stopped : nullptr,
                              zone_argument(zone));
    }
    return MultiRows(nb::make_tuple(to_numpy(P, {d, r1 - r0}), to_numpy(I, {d, r1 - r0})));
}

MultiUpper multi_selfjoin_upper(SeriesMatrix T, SeriesMatrix stats, KindMatrix kind, InputArray unscale,
                                std::size_t m, std::size_t r0, std::size_t r1, bool normalize, bool discords,
                                std::size_t include, const StopFlag *stop, double p, std::int64_t zone) {
    require_initialized();
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    const std::size_t windows = check_multi_call(T, stats, kind, unscale, m, r0, r1, include);
    const std::size_t d = T.shape(0), n = T.shape(1);
    // The first column any row reaches, as the kernel reaches it.
    const std::size_t e = std::min(velorin_rules::zone_or_default(zone_argument(zone), m), windows);
    const std::size_t first = velorin_rules::first_column_beyond(r0, e, windows), cols = windows - first;
    std::vector<double> row_P(d * (r1 - r0)), col_P(d * cols);
    std::vector<std::int64_t> row_I(d * (r1 - r0)), col_I(d * cols);
    {
        nb::gil_scoped_release unlocked;
        ::multi_selfjoin_upper(T.data(), stats.data(), kind.data(), unscale.data(), d, n, m, metric, discords,
                               include, r0, r1, row_P.data(), row_I.data(), col_P.data(), col_I.data(),
                               stop ? &stop->stopped : nullptr, zone_argument(zone));
    }
    return MultiUpper(nb::make_tuple(to_numpy(row_P, {d, r1 - r0}), to_numpy(row_I, {d, r1 - r0}), first,
                                     to_numpy(col_P, {d, cols}), to_numpy(col_I, {d, cols})));
}

}  // namespace velorin_module
