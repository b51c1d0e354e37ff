// Distances from one query to every window of a series, by the same rules as
// the package's joins: each distance straight from the two windows' values
// (pair_distance.hpp), constant windows by the constant-window rule, and no
// distance (+inf) for a window that holds a non-finite value.
#include "simd/isa_kernels.hpp"

#include <cmath>
#include <limits>

#include "rules/gap_windows.hpp"
#include "rules/pair_distance.hpp"
#include "memory/scratch_allocator.hpp"

namespace VELORIN_ISA_NS {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

bool all_finite(const double *x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

// The windows' shapes for the profile: computed from their values, or
// (given) loaded from window_shapes' arrays, which hold the same bits.
struct FreshShapes {
    const double *T;
    std::size_t m;
    template <typename V>
    WindowShape<V> at(std::size_t j) const { return window_shape<V>(T + j, m); }
    template <typename V>
    void pair_at(std::size_t j, std::size_t k, WindowShape<V> &wj, WindowShape<V> &wk) const {
        both_shapes_of(ContiguousWindows{T + j}, ContiguousWindows{T + k}, m, wj, wk);
    }
};

struct GivenShapes {
    const double *shapes;
    std::size_t L;
    template <typename V>
    WindowShape<V> at(std::size_t j) const {
        return {simd::load<V>(shapes + j), simd::load<V>(shapes + L + j), simd::load<V>(shapes + 2 * L + j),
                simd::load<V>(shapes + 3 * L + j)};
    }
    template <typename V>
    void pair_at(std::size_t j, std::size_t k, WindowShape<V> &wj, WindowShape<V> &wk) const {
        wj = at<V>(j);
        wk = at<V>(k);
    }
};

template <typename Shapes>
void znorm_profile(const double *Q, const double *T, double *out, std::size_t n, std::size_t m,
                   const Shapes &shapes) {
    const std::size_t L = n - m + 1;
    const WindowShape<double> q = window_shape<double>(Q, m);
    const bool q_constant = without_shape(q.sum_sq);
    ScratchVector<double> a(m);
    for (std::size_t t = 0; t < m; ++t)
        a[t] = unit_value(q, Q, t);
    const double root_m = std::sqrt(static_cast<double>(m));

    auto store_distances = [&](auto squared, auto sum_sq, std::size_t j) {
        using V = decltype(squared);
        double d[sizeof(V) / sizeof(double)], s[sizeof(V) / sizeof(double)];
        simd::store(d, simd::sqrt(squared));
        simd::store(s, sum_sq);
        for (std::size_t u = 0; u < sizeof(V) / sizeof(double); ++u) {
            const bool w_constant = without_shape(s[u]);
            if (q_constant || w_constant)
                d[u] = q_constant && w_constant ? 0.0 : root_m;
            out[j + u] = d[u];
        }
    };
    auto windows = [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        const WindowShape<V> w = shapes.template at<V>(j);
        store_distances(znorm_squared_distance(a.data(), T + j, w, m), w.sum_sq, j);
    };
    // Two vectors of windows at a time, each step of one chain beside the
    // same step of the other (a chain waits only on itself): the same
    // operations per window as `windows`, so the same bits.
    auto two_vectors = [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        const double *x = T + j, *y = T + j + simd::kWide;
        WindowShape<V> wx, wy;
        shapes.pair_at(j, j + simd::kWide, wx, wy);
        V acc_x = simd::broadcast<V>(0.0), acc_y = simd::broadcast<V>(0.0);
        for (std::size_t t = 0; t < m; ++t) {
            const V q_t = simd::broadcast<V>(a[t]);
            const V dx = simd::sub(q_t, unit_value(wx, x, t));
            const V dy = simd::sub(q_t, unit_value(wy, y, t));
            acc_x = simd::fmadd(dx, dx, acc_x);
            acc_y = simd::fmadd(dy, dy, acc_y);
        }
        const V count = simd::broadcast<V>(static_cast<double>(m));
        store_distances(simd::mul(acc_x, count), wx.sum_sq, j);
        store_distances(simd::mul(acc_y, count), wy.sum_sq, j + simd::kWide);
    };
    std::size_t j = 0;
    for (; j + 2 * simd::kWide <= L; j += 2 * simd::kWide)
        two_vectors(simd::Wide{}, j);
    if constexpr (simd::kWide > 1)
        for (; j + simd::kWide <= L; j += simd::kWide)
            windows(simd::Wide{}, j);
    for (; j < L; ++j)
        windows(double{}, j);
}

template <typename Term>
void raw_profile(const double *Q, const double *T, double *out, std::size_t n, std::size_t m, Term term) {
    const std::size_t L = n - m + 1;
    auto windows = [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        simd::store(out + j, term.root(raw_term_sum<V>(Q, T + j, m, term)));
    };
    // Two vectors of windows at a time, their chains interleaved, as above.
    auto two_vectors = [&](std::size_t j) {
        using V = simd::Wide;
        const double *x = T + j, *y = T + j + simd::kWide;
        V acc_x = simd::broadcast<V>(0.0), acc_y = simd::broadcast<V>(0.0);
        for (std::size_t t = 0; t < m; ++t) {
            const V q_t = simd::broadcast<V>(Q[t]);
            acc_x = term.add_to(acc_x, simd::sub(q_t, simd::load<V>(x + t)));
            acc_y = term.add_to(acc_y, simd::sub(q_t, simd::load<V>(y + t)));
        }
        simd::store(out + j, term.root(acc_x));
        simd::store(out + j + simd::kWide, term.root(acc_y));
    };
    std::size_t j = 0;
    for (; j + 2 * simd::kWide <= L; j += 2 * simd::kWide)
        two_vectors(j);
    if constexpr (simd::kWide > 1)
        for (; j + simd::kWide <= L; j += simd::kWide)
            windows(simd::Wide{}, j);
    for (; j < L; ++j)
        windows(double{}, j);
}

// Whether the next kWide pairs lie on one diagonal, one after another, all
// inside the windows. Any int64 may arrive here: the first pair is checked
// against the bounds before anything is added to it.
bool diagonal_run(const std::int64_t *rows, const std::int64_t *partners, std::int64_t LA, std::int64_t LB) {
    constexpr auto W = static_cast<std::int64_t>(simd::kWide);
    if (rows[0] < 0 || partners[0] < 0 || rows[0] > LA - W || partners[0] > LB - W)
        return false;
    for (std::int64_t t = 1; t < W; ++t)
        if (rows[t] != rows[0] + t || partners[t] != partners[0] + t)
            return false;
    return true;
}

// One pair alone: +inf for an index outside the windows.
double one_pair(const double *TA, const double *TB, std::int64_t i, std::int64_t j, std::int64_t LA,
                std::int64_t LB, std::size_t m, const velorin_rules::Metric &metric) {
    return i < 0 || i >= LA || j < 0 || j >= LB ? kInf : direct_distance(TA + i, TB + j, m, metric);
}

// A lane whose window holds a non-finite value (or whose arithmetic left the
// finite range) is computed again alone: the scalar form gives +inf, or the
// same bits.
void finish_lanes(const double *TA, const double *TB, const std::int64_t *rows, const std::int64_t *partners,
                  std::size_t count, std::size_t m, const velorin_rules::Metric &metric, double *out) {
    for (std::size_t l = 0; l < count; ++l)
        if (!std::isfinite(out[l]))
            out[l] = direct_distance(TA + rows[l], TB + partners[l], m, metric);
}

// kDiagonalGroups vectors of pairs, each along a diagonal (vector k's
// pairs start at pair at[k]), their chains side by side: the chains of one
// pair are sequential and long (m steps), so vectors side by side are what
// makes them fast (pairs whose windows lie anywhere are gathered, and their
// loads, not their chains, bound them). False, writing nothing, when some
// window is constant (the scalar form applies the rule).
constexpr std::size_t kDiagonalGroups = 4;

bool diagonal_group(const double *TA, const double *TB, const std::int64_t *rows, const std::int64_t *partners,
                    const std::size_t *at, std::size_t m, const velorin_rules::Metric &metric, double *out) {
    constexpr std::size_t W = simd::kWide, K = kDiagonalGroups;
    ContiguousWindows x[K], y[K];
    for (std::size_t k = 0; k < K; ++k) {
        x[k].x = TA + rows[at[k]];
        y[k].x = TB + partners[at[k]];
    }
    double found[K * W];
    if (!direct_distance_groups_of<simd::Wide, K>(x, y, m, metric, found))
        return false;
    for (std::size_t k = 0; k < K; ++k) {
        for (std::size_t l = 0; l < W; ++l)
            out[at[k] + l] = found[k * W + l];
        finish_lanes(TA, TB, rows + at[k], partners + at[k], W, m, metric, out + at[k]);
    }
    return true;
}

// The windows of the next kWide pairs as offsets into their series: false
// when a pair lies outside the windows.
bool lane_offsets(const std::int64_t *rows, const std::int64_t *partners, std::int64_t LA, std::int64_t LB,
                  std::size_t *at_x, std::size_t *at_y) {
    for (std::size_t l = 0; l < simd::kWide; ++l) {
        if (rows[l] < 0 || rows[l] >= LA || partners[l] < 0 || partners[l] >= LB)
            return false;
        at_x[l] = static_cast<std::size_t>(rows[l]);
        at_y[l] = static_cast<std::size_t>(partners[l]);
    }
    return true;
}

// The same for one vector of pairs (`diagonal`: they lie along one, as
// diagonal_run tells).
bool one_vector(const double *TA, const double *TB, const std::int64_t *rows, const std::int64_t *partners,
                std::int64_t LA, std::int64_t LB, std::size_t m, const velorin_rules::Metric &metric, bool diagonal,
                double *out) {
    constexpr std::size_t W = simd::kWide;
    bool done;
    if (diagonal) {
        done = direct_distance_lanes<simd::Wide>(TA + rows[0], TB + partners[0], m, metric, out);
    } else {
        std::size_t at_x[W], at_y[W];
        if (!lane_offsets(rows, partners, LA, LB, at_x, at_y))
            return false;
        done = direct_distance_lanes_of<simd::Wide>(GatheredWindows{TA, at_x}, GatheredWindows{TB, at_y}, m,
                                                    metric, out);
    }
    if (done)
        finish_lanes(TA, TB, rows, partners, W, m, metric, out);
    return done;
}

// One vector of z-normalized pairs from the windows' shapes (shapes_A and
// shapes_B as window_shapes writes them, LA and LB windows): a pass over
// each pair's windows instead of three. False, writing nothing, when a pair
// lies outside the windows or some window is constant.
template <typename V>
bool shaped_vector(const double *TA, const double *TB, const double *shapes_A, const double *shapes_B,
                   const std::int64_t *rows, const std::int64_t *partners, std::int64_t LA, std::int64_t LB,
                   std::size_t m, double *out) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    std::size_t at_x[W], at_y[W];
    if (!lane_offsets(rows, partners, LA, LB, at_x, at_y))
        return false;
    auto shape_of = [&](const double *shapes, std::int64_t L, const std::size_t *at) {
        const auto stride = static_cast<std::size_t>(L);
        return WindowShape<V>{simd::gather<V>(shapes, at), simd::gather<V>(shapes + stride, at),
                              simd::gather<V>(shapes + 2 * stride, at), simd::gather<V>(shapes + 3 * stride, at)};
    };
    const WindowShape<V> wx = shape_of(shapes_A, LA, at_x), wy = shape_of(shapes_B, LB, at_y);
    const V no_spread = simd::broadcast<V>(kNoSpread);
    if (simd::movemask(simd::less(wx.sum_sq, no_spread)) | simd::movemask(simd::less(wy.sum_sq, no_spread)))
        return false;
    if (diagonal_run(rows, partners, LA, LB)) {
        const ContiguousWindows x{TA + rows[0]}, y{TB + partners[0]};
        shaped_distance_groups_of<V, 1>(&x, &y, &wx, &wy, m, out);
    } else {
        const GatheredWindows x{TA, at_x}, y{TB, at_y};
        shaped_distance_groups_of<V, 1>(&x, &y, &wx, &wy, m, out);
    }
    finish_lanes(TA, TB, rows, partners, W, m, velorin_rules::Metric{true, 2.0}, out);
    return true;
}

}  // namespace

void shaped_pair_distances(const double *TA, const double *TB, const double *shapes_A, const double *shapes_B,
                           const std::int64_t *rows, const std::int64_t *partners, double *out, std::size_t count,
                           std::size_t nA, std::size_t nB, std::size_t m) {
    if (m == 0 || m > nA || m > nB)
        return;
    const auto LA = static_cast<std::int64_t>(nA - m + 1), LB = static_cast<std::int64_t>(nB - m + 1);
    const velorin_rules::Metric metric{true, 2.0};
    constexpr std::size_t W = simd::kWide;
    std::size_t p = 0;
    for (; W > 1 && p + W <= count; p += W)
        if (!shaped_vector<simd::Wide>(TA, TB, shapes_A, shapes_B, rows + p, partners + p, LA, LB, m, out + p))
            for (std::size_t l = p; l < p + W; ++l)
                out[l] = one_pair(TA, TB, rows[l], partners[l], LA, LB, m, metric);
    for (; p < count; ++p)
        out[p] = one_pair(TA, TB, rows[p], partners[p], LA, LB, m, metric);
}

void pair_distances(const double *TA, const double *TB, const std::int64_t *rows,
                    const std::int64_t *partners, double *out, std::size_t count, std::size_t nA,
                    std::size_t nB, std::size_t m, velorin_rules::Metric metric) {
    if (m == 0 || m > nA || m > nB)
        return;
    const auto LA = static_cast<std::int64_t>(nA - m + 1), LB = static_cast<std::int64_t>(nB - m + 1);
    constexpr std::size_t W = simd::kWide;
    auto one = [&](std::size_t p) { out[p] = one_pair(TA, TB, rows[p], partners[p], LA, LB, m, metric); };
    auto vector_or_pairs = [&](std::size_t p, bool diagonal) {
        if (!one_vector(TA, TB, rows + p, partners + p, LA, LB, m, metric, diagonal, out + p))
            for (std::size_t l = 0; l < W; ++l)
                one(p + l);
    };
    // Vectors along a diagonal wait for kDiagonalGroups of them to go
    // together (a group with a constant window goes a vector at a time).
    std::size_t pending[kDiagonalGroups], waiting = 0, p = 0;
    for (; W > 1 && p + W <= count; p += W) {
        if (!diagonal_run(rows + p, partners + p, LA, LB)) {
            vector_or_pairs(p, false);
            continue;
        }
        pending[waiting++] = p;
        if (waiting == kDiagonalGroups) {
            if (!diagonal_group(TA, TB, rows, partners, pending, m, metric, out))
                for (std::size_t k = 0; k < waiting; ++k)
                    vector_or_pairs(pending[k], true);
            waiting = 0;
        }
    }
    for (std::size_t k = 0; k < waiting; ++k)
        vector_or_pairs(pending[k], true);
    for (; p < count; ++p)
        one(p);
}

namespace {

// A profile by the rules of distance_profile, its distances from `compute`:
// +inf everywhere for a query holding a non-finite value, and for every
// window holding one, whatever was computed for it.
template <typename Compute>
void profile_by_the_rules(const double *Q, const double *T, double *out, std::size_t m, std::size_t n,
                          Compute compute) {
    if (m == 0 || m > n)
        return;
    const std::size_t L = n - m + 1;
    if (!all_finite(Q, m)) {
        for (std::size_t j = 0; j < L; ++j)
            out[j] = kInf;
        return;
    }
    compute(L);
    for_each_gap_window(T, n, m, [&](std::size_t j) { out[j] = kInf; });
}

}  // namespace

void distance_profile(const double *Q, const double *T, double *out, std::size_t m, std::size_t n,
                      velorin_rules::Metric metric) {
    profile_by_the_rules(Q, T, out, m, n, [&](std::size_t) {
        if (metric.normalize)
            znorm_profile(Q, T, out, n, m, FreshShapes{T, m});
        else
            with_term(metric.p, [&](auto term) { raw_profile(Q, T, out, n, m, term); });
    });
}

void window_shapes(const double *T, double *shapes, std::size_t n, std::size_t m) {
    if (m == 0 || m > n)
        return;
    const std::size_t L = n - m + 1;
    auto store = [&](const auto &w, std::size_t j) {
        simd::store(shapes + j, w.first);
        simd::store(shapes + L + j, w.mean);
        simd::store(shapes + 2 * L + j, w.sum_sq);
        simd::store(shapes + 3 * L + j, w.inv_norm);
    };
    // Two vectors of windows at a time, their chains side by side: the same
    // operations per window as one at a time, so the same bits.
    auto two_vectors = [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        WindowShape<V> wx, wy;
        both_shapes_of(ContiguousWindows{T + j}, ContiguousWindows{T + j + simd::kWide}, m, wx, wy);
        store(wx, j);
        store(wy, j + simd::kWide);
    };
    std::size_t j = 0;
    for (; j + 2 * simd::kWide <= L; j += 2 * simd::kWide)
        two_vectors(simd::Wide{}, j);
    if constexpr (simd::kWide > 1)
        for (; j + simd::kWide <= L; j += simd::kWide)
            store(window_shape<simd::Wide>(T + j, m), j);
    for (; j < L; ++j)
        store(window_shape<double>(T + j, m), j);
}

void shaped_distance_profile(const double *Q, const double *T, const double *shapes, double *out, std::size_t m,
                             std::size_t n) {
    profile_by_the_rules(Q, T, out, m, n,
                         [&](std::size_t L) { znorm_profile(Q, T, out, n, m, GivenShapes{shapes, L}); });
}

}  // namespace VELORIN_ISA_NS
