#include "stream_calls.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "aligned_input.hpp"
#include "metric_argument.hpp"
#include "binding_state.hpp"
#include "velorin_kernels.hpp"
#include "zone_argument.hpp"

namespace velorin_module {
namespace {

// The kernels read and write every array up to the last window: each must be
// that long, and aligned for its type.
template <typename Array>
void require(const Array &array, std::size_t at_least, const char *name) {
    if (array.shape(array.ndim() - 1) < at_least)
        throw std::invalid_argument(std::string(name) + " must hold at least " + std::to_string(at_least) +
                                    " values");
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(double) != 0)
        throw std::invalid_argument(std::string(name) + " must be aligned");
}

// The state both kernels work on, every array checked to hold `windows`
// windows (and their points). carried may be null (streaming_drop keeps its own).
StreamingJoin checked_state(InputArray T, InputArray filled, StateStats stats, KindArray kind, InputArray weight,
                            double *carried, StateArray P, StateIndexArray I, StateArray left_P,
                            StateIndexArray left_I, StateArray right_P, StateIndexArray right_I,
                            StateIndexArray cuts, std::size_t cut_count, std::size_t before, std::size_t m,
                            bool normalize, std::size_t origin, std::size_t windows, double p) {
    const velorin_rules::Metric metric = metric_argument(normalize, p);
    if (m == 0)
        throw std::invalid_argument("m must be at least 1");
    // The points of `windows` windows, without wrapping round for any m or count.
    if (m > T.shape(0) || windows > T.shape(0) - m + 1)
        throw std::invalid_argument("T must hold the points of every window up to the last");
    require(T, windows + m - 1, "T");
    require(filled, windows + m - 1, "filled");
    require(stats, windows, "stats");
    require(kind, windows, "kind");
    require(weight, windows, "weight");
    require(P, windows, "P");
    require(I, windows, "I");
    require(left_P, windows, "left_P");
    require(left_I, windows, "left_I");
    require(right_P, windows, "right_P");
    require(right_I, windows, "right_I");
    if (cut_count > cuts.shape(0))
        throw std::invalid_argument("cut_count must not exceed the length of cuts");
    // Cuts are in order, kept windows before `before` (the kernels look them up
    // by bisection and use them as diagonal numbers).
    for (std::size_t t = 0; t < cut_count; ++t) {
        const std::int64_t cut = cuts.data()[t];
        if (cut < static_cast<std::int64_t>(origin) || static_cast<std::size_t>(cut) >= before ||
            (t > 0 && cut <= cuts.data()[t - 1]))
            throw std::invalid_argument("cuts must name kept windows before the new ones, in order");
    }
    // Partner indices are only ever compared and stored by the kernels, never
    // followed, so they need no check here (that would cost O(n) a call).
    const std::size_t stride = stats.shape(1);
    const double *s = stats.data();
    return StreamingJoin{T.data(), filled.data(), s, s + stride, s + 2 * stride, s + 3 * stride,
                         s + 4 * stride, kind.data(), weight.data(), carried, P.data(),
                         left_P.data(), right_P.data(), I.data(), left_I.data(), right_I.data(),
                         cuts.data(), cut_count, 0, 0.0, m, normalize, origin, 0, nullptr, nullptr, metric.p};
}

// Each window's list of nearest earlier windows (none: zero columns).
void attach_lists(StreamingJoin &state, StateRows list_P, StateIndexRows list_I, std::size_t windows) {
    const std::size_t length = list_P.shape(1);
    if (list_I.shape(1) != length || (length > 0 && (list_P.shape(0) < windows || list_I.shape(0) < windows)))
        throw std::invalid_argument("list_P and list_I must be alike, with a row per window (or no columns)");
    state.list_length = length;
    state.list_P = list_P.data();
    state.list_I = list_I.data();
}

}  // namespace

StreamCounters streaming_append(InputArray T, InputArray filled, StateStats stats, KindArray kind,
                                InputArray weight, StateArray carried, StateArray P, StateIndexArray I,
                                StateArray left_P, StateIndexArray left_I, StateArray right_P,
                                StateIndexArray right_I, StateIndexArray cuts, std::size_t cut_count,
                                std::size_t since_refresh, double peak, std::size_t m, bool normalize,
                                std::size_t first, std::size_t last, std::size_t origin, StateRows list_P,
                                StateIndexRows list_I, double p, std::int64_t zone) {
    require_initialized();
    if (origin >= first || first > last)
        throw std::invalid_argument("streaming_append needs origin < first <= last");
    require(carried, last, "carried");
    StreamingJoin state = checked_state(T, filled, stats, kind, weight, carried.data(), P, I, left_P, left_I,
                                        right_P, right_I, cuts, cut_count, first, m, normalize, origin, last, p);
    require(cuts, cut_count + (last - first), "cuts");
    attach_lists(state, list_P, list_I, last);
    state.zone = zone_argument(zone);
    state.since_refresh = since_refresh;
    state.peak = peak;
    {
        nb::gil_scoped_release unlocked;
        ::streaming_append(&state, first, last);
    }
    return StreamCounters(nb::make_tuple(state.cut_count, state.since_refresh, state.peak));
}

void streaming_drop(InputArray T, InputArray filled, StateStats stats, KindArray kind, InputArray weight,
                    StateArray P, StateIndexArray I, StateArray left_P, StateIndexArray left_I, StateArray right_P,
                    StateIndexArray right_I, StateIndexArray cuts, std::size_t cut_count, std::size_t m,
                    bool normalize, std::size_t origin, std::size_t end, StateRows held_rows,
                    StateIndexArray held, StateIndexArray held_steps, StateRows list_P, StateIndexRows list_I,
                    double p, std::int64_t zone) {
    require_initialized();
    if (origin > end)
        throw std::invalid_argument("streaming_drop needs origin <= end");
    StreamingJoin state = checked_state(T, filled, stats, kind, weight, nullptr, P, I, left_P, left_I, right_P,
                                        right_I, cuts, cut_count, end, m, normalize, origin, end, p);
    const std::size_t count = held_rows.shape(0), length = held_rows.shape(1);
    // A row takes a diagonal per kept window, and a vector's stores may run
    // a few cells past the last.
    constexpr std::size_t kSlack = 8;
    if (count == 0 || length < end - origin + kSlack)
        throw std::invalid_argument("held_rows must hold at least one row of the kept windows' count + " +
                                    std::to_string(kSlack) + " values");
    if (held.shape(0) != count || held_steps.shape(0) != count)
        throw std::invalid_argument("held and held_steps must hold one value per row of held_rows");
    for (std::size_t r = 0; r < count; ++r)
        if (held.data()[r] >= static_cast<std::int64_t>(end) || held_steps.data()[r] < 0)
            throw std::invalid_argument("held must name kept windows (or -1) and held_steps must not be negative");
    HeldRows rows{held_rows.data(), length, count, held.data(), held_steps.data()};
    attach_lists(state, list_P, list_I, end);
    state.zone = zone_argument(zone);
    nb::gil_scoped_release unlocked;
    ::streaming_drop(&state, end, &rows);
}

}  // namespace velorin_module
