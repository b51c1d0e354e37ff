// A prototype, not part of the build (x86-64 with AVX2 and FMA): the whole
// z-normalized self-join screened in single precision and decided in double,
// with a proven band, on random walks and on real series.
//
// float_walk_shape.cpp measured the tile's hot loop alone (twice the lanes,
// 2.0x on a first-generation EPYC) and float_screen.cpp how many columns an
// observed (not proven) band would send back; neither paid for what a real
// screen must do. This one does all of it:
//  - the centred covariance carried in float along every diagonal, restarted
//    every `restart` rows from a direct double value (so the restart costs
//    m fused steps per cell and is counted);
//  - a bound on the float value's error, proven step by step (see
//    error_bound) from the largest spreads of the windows a diagonal passes
//    through in that band of rows and column tile, so each pair's screen
//    value is an upper bound of its direct correlation;
//  - each window's best kept as an interval of its direct correlation: a
//    candidate the screen cannot rule out replaces it when wholly above,
//    loses when wholly below, and otherwise (which includes every tie) both
//    are recomputed directly in double and decided by those values, ties to
//    the smaller partner, as the package decides.
// It runs the same join with double lanes (the same structure, the band of
// double rounding) for comparison, and with lanes chosen band by band (float
// while its recomputations cost less than it saves), prints the speeds, the
// time of the restarts, how many pairs per window were recomputed directly,
// and (up to 12000 windows) checks all three against a brute force over every
// pair with the same direct function and tie rule.
//
// Build and run:
//   g++ -std=c++17 -O3 -mavx2 -mfma -ffp-contract=off benchmarks/float_screen_tile.cpp -o /tmp/float_screen_tile
//   /tmp/float_screen_tile walk 131072 128 [restart]      # a random walk of that length
//   (offset: the walk a million away from zero; flat: the walk stopping for 300 points every 3000;
//    periodic: a heartbeat-like repeat with noise)
//   /tmp/float_screen_tile FILE 0 128 [restart]           # one value per line, no gaps
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "cpu_model.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// 32-byte aligned storage, so that column vectors load aligned.
template <typename S>
struct Aligned {
    std::vector<S> store;
    S *data = nullptr;
    explicit Aligned(std::size_t count, S fill = S(0)) : store(count + 32 / sizeof(S), fill) {
        auto address = reinterpret_cast<std::uintptr_t>(store.data());
        data = store.data() + ((32 - address % 32) % 32) / sizeof(S);
    }
    S &operator[](std::size_t i) { return data[i]; }
    const S &operator[](std::size_t i) const { return data[i]; }
};

struct Windows {
    std::size_t n, m, L, zone;
    std::vector<double> T, mu, m2, inv, df, dg;
    std::vector<char> usable;  // neither a gap nor constant: the screen scores it
    double max_abs = 0.0;      // largest |x|, for the rounding of df and dg
};

Windows windows_of(std::vector<double> T, std::size_t m) {
    Windows w;
    w.n = T.size();
    w.m = m;
    w.L = w.n - m + 1;
    w.zone = static_cast<std::size_t>(std::ceil(double(m) * 0.25));
    w.mu.assign(w.L, 0.0);
    w.m2.assign(w.L, 0.0);
    w.inv.assign(w.L, std::numeric_limits<double>::quiet_NaN());
    w.df.assign(w.L, 0.0);
    w.dg.assign(w.L, 0.0);
    w.usable.assign(w.L, 0);
    // Constant windows exactly, from runs of identical values (their
    // rounded spread need not be zero, and a tiny one would make every pair
    // of theirs fall inside the band).
    std::vector<std::size_t> run(w.n, 1);
    for (std::size_t i = w.n - 1; i-- > 0;)
        if (T[i] == T[i + 1])
            run[i] = run[i + 1] + 1;
    for (std::size_t i = 0; i < w.L; ++i) {
        double sum = 0.0;
        for (std::size_t t = 0; t < m; ++t)
            sum += T[i + t];
        w.mu[i] = sum / double(m);
        double sq = 0.0;
        for (std::size_t t = 0; t < m; ++t)
            sq += (T[i + t] - w.mu[i]) * (T[i + t] - w.mu[i]);
        w.m2[i] = sq;
        w.usable[i] = std::isfinite(sq) && sq > 0.0 && run[i] < m;
        if (w.usable[i])
            w.inv[i] = 1.0 / std::sqrt(sq);
    }
    // Constant windows are carried through like any other (their pairs are
    // never scored: they weigh NaN).
    for (std::size_t i = 1; i < w.L; ++i) {
        w.df[i] = 0.5 * (T[i + m - 1] - T[i - 1]);
        w.dg[i] = (T[i + m - 1] - w.mu[i]) + (T[i - 1] - w.mu[i - 1]);
    }
    for (double x : T)
        if (std::isfinite(x))
            w.max_abs = std::max(w.max_abs, std::fabs(x));
    w.T = std::move(T);
    return w;
}

// The direct covariance of windows k and l: four partial sums, point t into
// sum t % 4, each one fused step per point in order, then (s0 + s1) + (s2 +
// s3). Four chains instead of one, so that a recomputation does not wait on
// the unit's latency m times; the restart rows compute the same sums lane by
// lane, so every direct value of a pair has the same bits.
double direct_covariance(const Windows &w, std::size_t k, std::size_t l) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t t = 0; t < w.m; ++t)
        s[t % 4] = std::fma(w.T[l + t] - w.mu[l], w.T[k + t] - w.mu[k], s[t % 4]);
    return (s[0] + s[1]) + (s[2] + s[3]);
}
// A function of the pair, not of its order: (k, l) and (l, k) give the same bits.
double correlation(const Windows &w, double c, std::size_t k, std::size_t l) {
    return (c * w.inv[std::max(k, l)]) * w.inv[std::min(k, l)];
}

struct Best {
    double score = -kInf;  // the direct correlation (once exact)
    std::ptrdiff_t index = -1;
};
bool offer(Best &b, double score, std::size_t partner) {
    if (b.index < 0 || score > b.score || (score == b.score && std::ptrdiff_t(partner) < b.index)) {
        b.score = score;
        b.index = std::ptrdiff_t(partner);
        return true;
    }
    return false;
}

// A window's best so far, known as an interval [lo, hi] of its direct
// correlation (lo == hi once computed directly). A candidate whose own
// interval lies wholly above it replaces it, wholly below loses; only
// overlapping ones (which include every tie) are decided by direct values.
struct Slot {
    double lo = -kInf, hi = -kInf;
    std::ptrdiff_t index = -1;
    bool exact = false;
};

struct Doubles {
    using S = double;
    using V = __m256d;
    static constexpr std::size_t kLanes = 4;
    static constexpr double kUnit = 0x1p-53;
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V load(const S *p) { return _mm256_load_pd(p); }
    static V loadu(const S *p) { return _mm256_loadu_pd(p); }
    static void store(S *p, V v) { _mm256_store_pd(p, v); }
    static void storeu(S *p, V v) { _mm256_storeu_pd(p, v); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }  // b when a is NaN
    static int reached(V a, V b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ)); }
    static S round_down(double x) { return x; }
    // Lanes below `first` replaced by NaN, which reaches no trigger (not
    // even -inf, a window's trigger before its first candidate) and which
    // max() drops.
    static V blend_neutral(V v, std::size_t first) {
        const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256d below = _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(long(first)), lane));
        return _mm256_blendv_pd(v, _mm256_set1_pd(std::numeric_limits<double>::quiet_NaN()), below);
    }
};

struct Floats {
    using S = float;
    using V = __m256;
    static constexpr std::size_t kLanes = 8;
    static constexpr double kUnit = 0x1p-24;
    static V set1(double x) { return _mm256_set1_ps(static_cast<float>(x)); }
    static V load(const S *p) { return _mm256_load_ps(p); }
    static V loadu(const S *p) { return _mm256_loadu_ps(p); }
    static void store(S *p, V v) { _mm256_store_ps(p, v); }
    static void storeu(S *p, V v) { _mm256_storeu_ps(p, v); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static V blend_neutral(V v, std::size_t first) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256 below = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(int(first)), lane));
        return _mm256_blendv_ps(v, _mm256_set1_ps(std::numeric_limits<float>::quiet_NaN()), below);
    }
    static int reached(V a, V b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ)); }
    // The largest float not above x (a trigger may only move down).
    static S round_down(double x) {
        if (!(x > -kInf))
            return -std::numeric_limits<float>::infinity();
        float f = static_cast<float>(x);
        return static_cast<double>(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
    }
};

// The error of a carried value `steps` steps after its restart, in units of
// covariance, for diagonals whose rows have spreads (centred sums of squares)
// up to row_m2 and steps |df| <= row_a, |dg| <= row_g, and whose columns the
// same with col_*; u is the lanes' unit roundoff, x the largest |value|.
//
// With c the double-exact covariance (|c| <= sqrt(row_m2 col_m2) =: C by
// Cauchy-Schwarz on the centred windows) and P = row_a col_g + row_g col_a
// the largest increment, one step computes fl(g_k a_l + fl(a_k g_l + c~)) from
// inputs rounded to the lanes (relative error u each): the two products err
// by (2u + u^2) P, the two roundings by u |a_k g_l + c~| + u |g_k a_l + x1|,
// at most u (2C + 3P + 2e) + O(u^2). So e' <= e (1 + 3u) + u (2C + 6P), which
// sums to (e0 + steps u (2C + 6P)) (1 + 3u)^steps. The restart contributes
// e0 <= u C, and the double inputs their own rounding: a window's mean is off
// by at most m 2^-53 x (x the largest |value|), so dg by (2m + 6) 2^-53 x and
// df by 2 2^-53 x, which moves a step by at most (2m + 8) 2^-53 x (row_a +
// row_g + col_a + col_g). The direct covariance the screen is compared with is
// off the exact one by at most m 2^-52 C (a rounding per fused step or sum,
// |sum| <= C), and centring with rounded means moves it by m times the
// product of the two means' errors, second order. Margins of 1 % cover that
// and the neglected u^2 terms.
double error_bound(double u, std::size_t steps, std::size_t m, double x, double row_m2, double row_a,
                   double row_g, double col_m2, double col_a, double col_g) {
    const double C = std::sqrt(row_m2 * col_m2), P = row_a * col_g + row_g * col_a;
    const double s = double(steps);
    const double per_step =
        u * (2.0 * C + 6.0 * P) + (2.0 * double(m) + 8.0) * 0x1p-53 * x * (row_a + row_g + col_a + col_g);
    const double growth = std::exp(3.0 * u * s * 1.01);
    return 1.01 * ((u * C + s * per_step) * growth + double(m) * 0x1p-52 * C * 2.0);
}

struct Counts {
    double restart_seconds = 0.0, seconds = 0.0;
    std::size_t direct = 0, row_rescans = 0, tile = 0, judged = 0, bands = 0, float_bands = 0;
};

// One lane type's copies of the per-window values, triggers, carried values
// and a tile's line.
template <typename T>
struct LaneArrays {
    using Traits = T;
    using S = typename T::S;
    // A column tile: 2 KiB of each per-column array (4 KiB ran 4-6 % slower
    // with either lanes on a first-generation EPYC, whose 32 KiB L1 then
    // holds little beside the tile's four arrays, its line and the band's
    // diagonals).
    static constexpr std::size_t kTile = 2048 / sizeof(S);
    // Windows the screen must not score weigh NaN, which no comparison
    // passes (and max() drops). Each window's trigger: the screen sends a
    // pair on when its upper bound reaches it (+inf past the end).
    Aligned<S> a, g, inv, trigger, carried_store, line;
    S *carried;  // by diagonal d = l - k, from an offset of a vector so that
                 // the lanes left of a row's first cell have somewhere harmless to go
    LaneArrays(const Windows &w, std::size_t pad)
        : a(w.L + pad), g(w.L + pad), inv(w.L + pad, S(std::numeric_limits<float>::quiet_NaN())),
          trigger(w.L + pad, S(-std::numeric_limits<float>::infinity())), carried_store(w.L + 2 * pad),
          line(kTile + pad), carried(carried_store.data + pad) {
        for (std::size_t i = 0; i < w.L; ++i) {
            a[i] = static_cast<S>(w.df[i]);
            g[i] = static_cast<S>(w.dg[i]);
            if (w.usable[i])
                inv[i] = static_cast<S>(w.inv[i]);
        }
        for (std::size_t i = w.L; i < w.L + pad; ++i)
            trigger[i] = std::numeric_limits<S>::infinity();
    }
    // Below the best by more than the rounding of the screen's own sum and
    // two products (16 units of a correlation).
    void set_trigger(std::size_t i, double lo) { trigger[i] = T::round_down(lo - 16.0 * T::kUnit); }
};

// Which lanes walk each band: always float, always double, or chosen band by
// band from what float cost the last time it was tried (see screened_join).
enum class Lanes { Float, Double, Adaptive };

// The self-join in bands of `restart` rows with the given lanes; `best` gets
// each window's best partner and its direct correlation.
Counts screened_join(const Windows &w, std::size_t restart, Lanes lanes, std::vector<Best> &best) {
    const std::size_t L = w.L, zone = w.zone, pad = 64;
    Counts counts;
    counts.tile = lanes == Lanes::Double ? LaneArrays<Doubles>::kTile : LaneArrays<Floats>::kTile;
    best.assign(L, Best{});
    LaneArrays<Floats> F(w, pad);
    LaneArrays<Doubles> D(w, pad);
    bool adaptive_float = true;
    std::size_t probe_after = 4, double_bands = 0;
    std::vector<Slot> slot(L);
    auto direct = [&](std::size_t k, std::size_t l) {
        ++counts.direct;
        return correlation(w, direct_covariance(w, k, l), k, l);
    };
    // The candidate (k, l) for the slot of `own` (partner `other`), with
    // the interval [lb, ub] of its correlation and its direct value `d`
    // when computed (NaN until then; shared by the pair's two slots).
    auto consider = [&](std::size_t own, std::size_t other, double lb, double ub, std::size_t k, std::size_t l,
                        double &d) {
        Slot &b = slot[own];
        const auto partner = std::ptrdiff_t(other);
        if (b.index >= 0 && ub < b.lo)
            return;  // wholly worse
        if (b.index < 0 || lb > b.hi) {  // wholly better (or the first)
            b = std::isnan(d) ? Slot{lb, ub, partner, false} : Slot{d, d, partner, true};
        } else {
            if (!b.exact) {
                const double v = own == k ? direct(k, std::size_t(b.index)) : direct(std::size_t(b.index), l);
                b = Slot{v, v, b.index, true};
                if (ub < b.lo)
                    return;
            }
            if (std::isnan(d))
                d = direct(k, l);
            if (d > b.lo || (d == b.lo && partner < b.index))
                b = Slot{d, d, partner, true};
        }
        F.set_trigger(own, b.lo);
        D.set_trigger(own, b.lo);
    };
    // The pair (k, l), carrying q with error at most E (in covariance).
    auto judge = [&](std::size_t k, std::size_t l, double q, double E) {
        ++counts.judged;
        const double scale = w.inv[l] * w.inv[k];
        // Two roundings in the direct correlation, a few more here.
        const double ub = (q + E) * scale * (1.0 + 0x1p-50) + 0x1p-50,
                     lb = (q - E) * scale * (1.0 - 0x1p-50) - 0x1p-50;
        double d = std::numeric_limits<double>::quiet_NaN();
        if (ub >= slot[k].lo || slot[k].index < 0)
            consider(k, l, lb, ub, k, l, d);
        if (ub >= slot[l].lo || slot[l].index < 0)
            consider(l, k, lb, ub, k, l, d);
    };
    // Out of the hot loop: the lanes of vector v of row k that reached their
    // columns' triggers, reading their carried values back from the row's
    // diagonals.
    auto judge_lanes = [&](int hits, std::size_t k, std::size_t v, std::size_t end, double E, const auto *row)
                           __attribute__((noinline)) {
        constexpr std::size_t kLanes = 32 / sizeof(*row);  // a 256-bit vector of the row's type
        for (std::size_t j = 0; j < kLanes; ++j)
            if (((hits >> j) & 1) && v + j < end)
                judge(k, v + j, double(row[v + j]), E);
    };
    std::vector<double> row_window(w.m), restart_row(L);

    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t r0 = 0; r0 + zone + 1 < L; r0 += restart) {
        const std::size_t r1 = std::min(r0 + restart, L - zone - 1);
        const bool use_float = lanes == Lanes::Float || (lanes == Lanes::Adaptive && adaptive_float);
        // The restart row: direct covariances, into the lanes this band
        // walks; each lane the same fused steps as direct_covariance.
        const auto tr = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < w.m; ++t)
            row_window[t] = w.T[r0 + t] - w.mu[r0];
        const std::size_t first = r0 + zone + 1;
        std::size_t l = first;
        alignas(32) double cov[8];
        // Two vectors of columns, each with the four partial sums of
        // direct_covariance: eight independent chains.
        for (; l + 8 <= L; l += 8) {
            __m256d mean[2], c[2][4];
            for (std::size_t j = 0; j < 2; ++j) {
                mean[j] = _mm256_loadu_pd(w.mu.data() + l + 4 * j);
                for (std::size_t p = 0; p < 4; ++p)
                    c[j][p] = _mm256_setzero_pd();
            }
            std::size_t t = 0;
            for (; t + 4 <= w.m; t += 4)
                for (std::size_t p = 0; p < 4; ++p) {
                    const __m256d x = _mm256_set1_pd(row_window[t + p]);
                    for (std::size_t j = 0; j < 2; ++j)
                        c[j][p] = _mm256_fmadd_pd(
                            _mm256_sub_pd(_mm256_loadu_pd(w.T.data() + l + 4 * j + t + p), mean[j]), x, c[j][p]);
                }
            for (; t < w.m; ++t) {
                const __m256d x = _mm256_set1_pd(row_window[t]);
                for (std::size_t j = 0; j < 2; ++j)
                    c[j][t % 4] = _mm256_fmadd_pd(
                        _mm256_sub_pd(_mm256_loadu_pd(w.T.data() + l + 4 * j + t), mean[j]), x, c[j][t % 4]);
            }
            for (std::size_t j = 0; j < 2; ++j)
                _mm256_store_pd(cov + 4 * j, _mm256_add_pd(_mm256_add_pd(c[j][0], c[j][1]),
                                                           _mm256_add_pd(c[j][2], c[j][3])));
            for (std::size_t j = 0; j < 8; ++j) {
                restart_row[l + j] = cov[j];
                if (use_float)
                    F.carried[l + j - r0] = static_cast<float>(cov[j]);
                else
                    D.carried[l + j - r0] = cov[j];
            }
        }
        for (; l < L; ++l) {
            restart_row[l] = direct_covariance(w, r0, l);
            if (use_float)
                F.carried[l - r0] = static_cast<float>(restart_row[l]);
            else
                D.carried[l - r0] = restart_row[l];
        }
        // Its values are direct: exact candidates.
        if (w.usable[r0])
            for (std::size_t c = first; c < L; ++c)
                if (w.usable[c]) {
                    double d = correlation(w, restart_row[c], r0, c);
                    consider(r0, c, d, d, r0, c, d);
                    consider(c, r0, d, d, r0, c, d);
                }
        counts.restart_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - tr).count();

        // The band's other rows, column tile by column tile.
        double row_m2 = 0.0, row_a = 0.0, row_g = 0.0;
        for (std::size_t k = r0; k < r1; ++k) {  // every window a diagonal steps through
            row_m2 = std::max(row_m2, w.m2[k]);
            row_a = std::max(row_a, std::fabs(w.df[k]));
            row_g = std::max(row_g, std::fabs(w.dg[k]));
        }
        // The band's other rows, with the lanes of `arrays`.
        auto walk_band = [&](auto &arrays) {
            using Arrays = std::decay_t<decltype(arrays)>;
            using T = typename Arrays::Traits;
            using S = typename T::S;
            using V = typename T::V;
            constexpr std::size_t W = T::kLanes;
            constexpr std::size_t kTile = Arrays::kTile;
            const auto &a = arrays.a, &g = arrays.g, &inv = arrays.inv, &trigger = arrays.trigger;
            auto &line = arrays.line;
            S *const carried = arrays.carried;
            for (std::size_t j0 = (r0 + 1 + zone + 1) / kTile * kTile; j0 < L; j0 += kTile) {
                const std::size_t j1 = std::min(j0 + kTile, L);
                // The columns a diagonal of this band passes through to reach the tile.
                double col_m2 = 0.0, col_a = 0.0, col_g = 0.0;
                for (std::size_t c = j0 > restart ? j0 - restart : 0; c < j1; ++c) {
                    col_m2 = std::max(col_m2, w.m2[c]);
                    col_a = std::max(col_a, std::fabs(w.df[c]));
                    col_g = std::max(col_g, std::fabs(w.dg[c]));
                }
                const double E =
                    error_bound(T::kUnit, r1 - r0, w.m, w.max_abs, row_m2, row_a, row_g, col_m2, col_a, col_g);
                const V e = T::set1(E * (1.0 + 4.0 * T::kUnit));  // rounded up into the lanes
                for (std::size_t k = r0 + 1; k < r1; ++k) {
                    const std::size_t lo = std::max(j0, k + zone + 1);
                    if (lo >= j1)
                        break;
                    const V ak = T::set1(double(a[k])), gk = T::set1(double(g[k])), ik = T::set1(double(inv[k]));
                    V row_top = T::set1(-kInf);
                    std::size_t v = lo / W * W;
                    S *slot_of = carried - k;
                    // The first vector: lanes left of the row's first cell are
                    // carried into diagonals inside the zone, never scored.
                    {
                        V q = T::loadu(slot_of + v);
                        q = T::fmadd(ak, T::load(g.data + v), q);
                        q = T::fmadd(gk, T::load(a.data + v), q);
                        T::storeu(slot_of + v, q);
                        V ub = T::mul(T::mul(T::add(q, e), T::load(inv.data + v)), ik);
                        ub = T::blend_neutral(ub, lo - v);
                        T::store(line.data + (v - j0), ub);
                        row_top = T::max(ub, row_top);
                        if (int hits = T::reached(ub, T::load(trigger.data + v))) [[unlikely]]
                            judge_lanes(hits, k, v, j1, E, slot_of);
                        v += W;
                    }
                    // Two vectors a round, each with its own branch: the steps
                    // of one overlap the other's stores and compares.
                    for (; v + 2 * W <= j1; v += 2 * W) {
                        V q0 = T::loadu(slot_of + v), q1 = T::loadu(slot_of + v + W);
                        q0 = T::fmadd(ak, T::load(g.data + v), q0);
                        q1 = T::fmadd(ak, T::load(g.data + v + W), q1);
                        q0 = T::fmadd(gk, T::load(a.data + v), q0);
                        q1 = T::fmadd(gk, T::load(a.data + v + W), q1);
                        T::storeu(slot_of + v, q0);
                        T::storeu(slot_of + v + W, q1);
                        const V ub0 = T::mul(T::mul(T::add(q0, e), T::load(inv.data + v)), ik);
                        const V ub1 = T::mul(T::mul(T::add(q1, e), T::load(inv.data + v + W)), ik);
                        T::store(line.data + (v - j0), ub0);
                        T::store(line.data + (v + W - j0), ub1);
                        row_top = T::max(ub0, T::max(ub1, row_top));
                        if (int hits = T::reached(ub0, T::load(trigger.data + v))) [[unlikely]]
                            judge_lanes(hits, k, v, j1, E, slot_of);
                        if (int hits = T::reached(ub1, T::load(trigger.data + v + W))) [[unlikely]]
                            judge_lanes(hits, k, v + W, j1, E, slot_of);
                    }
                    for (; v < j1; v += W) {
                        V q = T::loadu(slot_of + v);
                        q = T::fmadd(ak, T::load(g.data + v), q);
                        q = T::fmadd(gk, T::load(a.data + v), q);
                        T::storeu(slot_of + v, q);
                        const V ub = T::mul(T::mul(T::add(q, e), T::load(inv.data + v)), ik);
                        T::store(line.data + (v - j0), ub);
                        row_top = T::max(ub, row_top);
                        if (int hits = T::reached(ub, T::load(trigger.data + v))) [[unlikely]]
                            judge_lanes(hits, k, v, j1, E, slot_of);
                    }
                    alignas(32) S tops[W];
                    T::store(tops, row_top);
                    S top = tops[0];
                    for (std::size_t j = 1; j < W; ++j)
                        top = std::max(top, tops[j]);
                    if (top >= trigger[k]) [[unlikely]] {
                        ++counts.row_rescans;
                        for (std::size_t u = lo / W * W; u < j1; u += W) {
                            const int hits = T::reached(T::load(line.data + (u - j0)), T::set1(double(trigger[k])));
                            for (std::size_t j = 0; j < W; ++j)
                                if (((hits >> j) & 1) && u + j >= lo && u + j < j1)
                                    judge(k, u + j, double(slot_of[u + j]), E);
                        }
                    }
                }
            }
        };
        // Adaptive: float pays while its direct recomputations cost less
        // than its lanes save. Measured on a first-generation EPYC: float
        // saves about 0.45 ns a pair, a recomputation costs about 3 ns a
        // point (two windows read from wherever they are); so float goes on
        // while a band recomputes fewer than 0.15 / m pairs per cell. After
        // a band that did not pay, float is tried again after 8 bands in
        // double, then 16, 32, ...: on a series where it never pays, the
        // tries cost a few bands.
        const std::size_t directs_before = counts.direct;
        if (use_float)
            walk_band(F);
        else
            walk_band(D);
        ++counts.bands;
        counts.float_bands += use_float;
        if (lanes == Lanes::Adaptive) {
            const double cells = double(r1 - r0) * double(L - r0 - zone);
            if (use_float) {
                adaptive_float = double(counts.direct - directs_before) * double(w.m) < 0.15 * cells;
                if (adaptive_float)
                    probe_after = 4;
                else
                    probe_after *= 2;  // each failed try waits twice as long for the next
                double_bands = 0;
            } else {
                adaptive_float = ++double_bands >= probe_after;
            }
        }
    }
    counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The package reports direct final distances: the winners' direct values.
    for (std::size_t i = 0; i < L; ++i)
        if (slot[i].index >= 0) {
            const auto p = std::size_t(slot[i].index);
            best[i] = {slot[i].exact ? slot[i].lo : (p > i ? correlation(w, direct_covariance(w, i, p), i, p)
                                                           : correlation(w, direct_covariance(w, p, i), p, i)),
                       slot[i].index};
        }
    return counts;
}

// Every pair's direct correlation, the same tie rule.
std::vector<Best> brute_force(const Windows &w) {
    std::vector<Best> best(w.L);
    for (std::size_t k = 0; k < w.L; ++k)
        for (std::size_t l = k + w.zone + 1; l < w.L; ++l)
            if (w.usable[k] && w.usable[l]) {
                const double c = correlation(w, direct_covariance(w, k, l), k, l);
                offer(best[k], c, l);
                offer(best[l], c, k);
            }
    return best;
}

// The largest |float carried - direct| seen, as a fraction of the proven
// bound, over the pairs of the first bands (how loose the proof is).
double observed_over_bound(const Windows &w, std::size_t restart, std::size_t rows) {
    double worst = 0.0;
    for (std::size_t r0 = 0; r0 < std::min(rows, w.L - w.zone - 1); r0 += restart) {
        const std::size_t r1 = std::min(r0 + restart, w.L - w.zone - 1);
        double row_m2 = 0.0, row_a = 0.0, row_g = 0.0, col_m2 = 0.0, col_a = 0.0, col_g = 0.0;
        for (std::size_t k = r0; k < r1; ++k) {  // every window a diagonal steps through
            row_m2 = std::max(row_m2, w.m2[k]);
            row_a = std::max(row_a, std::fabs(w.df[k]));
            row_g = std::max(row_g, std::fabs(w.dg[k]));
        }
        for (std::size_t c = r0; c < w.L; ++c) {
            col_m2 = std::max(col_m2, w.m2[c]);
            col_a = std::max(col_a, std::fabs(w.df[c]));
            col_g = std::max(col_g, std::fabs(w.dg[c]));
        }
        const double E = error_bound(0x1p-24, r1 - r0, w.m, w.max_abs, row_m2, row_a, row_g, col_m2, col_a, col_g);
        for (std::size_t d = w.zone + 1; r0 + d < w.L; d += 97) {  // a sample of diagonals
            float q = static_cast<float>(direct_covariance(w, r0, r0 + d));
            for (std::size_t k = r0 + 1; k < r1 && k + d < w.L; ++k) {
                if (!w.usable[k] || !w.usable[k + d] || !w.usable[k - 1] || !w.usable[k + d - 1])
                    break;
                q = std::fma(float(w.dg[k]), float(w.df[k + d]), std::fma(float(w.df[k]), float(w.dg[k + d]), q));
                worst = std::max(worst, std::fabs(double(q) - direct_covariance(w, k, k + d)) / E);
            }
        }
    }
    return worst;
}

std::vector<double> load_series(const std::string &source, std::size_t n) {
    std::vector<double> T;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    if (source == "walk" || source == "offset") {  // a random walk, or one a million away from zero
        double level = source == "walk" ? 0.0 : 1e6;
        for (std::size_t i = 0; i < n; ++i)
            T.push_back(level += normal(rng));
        return T;
    }
    if (source == "flat") {  // a random walk that stops for 300 points every 3000: constant windows
        double level = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            T.push_back(i % 3000 < 2700 ? level += normal(rng) : level);
        return T;
    }
    if (source == "periodic") {  // a heartbeat-like repeat every 250 points, small noise: many near-equal matches
        for (std::size_t t = 0; t < n; ++t)
            T.push_back(std::exp(-0.5 * std::pow(double(t % 250) - 60.0, 2) / 16.0) * 5.0 +
                        std::sin(double(t) * 2.0 * M_PI / 250.0) + 0.05 * normal(rng));
        return T;
    }
    // No gaps: a diagonal would carry its value across one, and the package
    // restarts there, which this prototype does not.
    std::ifstream in(source);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read it\n", source.c_str());
        std::exit(2);
    }
    std::string text;
    while (in >> text) {
        T.push_back(std::stod(text));
        if (!std::isfinite(T.back())) {
            std::fprintf(stderr, "%s: value %zu is not finite (fill gaps first)\n", source.c_str(), T.size());
            std::exit(2);
        }
    }
    if (n > 0 && n < T.size())
        T.resize(n);
    return T;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s walk|offset|flat|periodic|FILE n m [restart] [--check-limit N]\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1];
    const std::size_t n = std::strtoull(argv[2], nullptr, 10), m = std::strtoull(argv[3], nullptr, 10);
    const std::size_t restart = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 512;
    const std::size_t check_limit = 12000;
    std::vector<double> T = load_series(source, n);
    if (m < 2 || T.size() < m + static_cast<std::size_t>(std::ceil(double(m) * 0.25)) + 2) {
        std::fprintf(stderr, "need m >= 2 and a series longer than m plus the exclusion zone\n");
        return 2;
    }
    const Windows w = windows_of(std::move(T), m);
    std::size_t usable = 0;
    for (char u : w.usable)
        usable += u;
    const double pairs = double(w.L - w.zone - 1) * double(w.L - w.zone) / 2.0;
    std::printf("CPU: %s\n", cpu_model().c_str());
    std::printf("series %s: n = %zu, m = %zu, %zu windows (%zu scored), restart every %zu rows\n", source.c_str(),
                w.n, m, w.L, usable, restart);
    const Lanes modes[3] = {Lanes::Float, Lanes::Double, Lanes::Adaptive};
    const char *names[3] = {"float", "double", "chosen"};
    std::vector<Best> results[3];
    Counts counts[3];
    for (Counts &c : counts)
        c.seconds = kInf;
    for (int round = 0; round < 3; ++round)  // taking turns, best of three each
        for (int i = 0; i < 3; ++i) {
            const Counts c = screened_join(w, restart, modes[i], results[i]);
            if (c.seconds < counts[i].seconds)
                counts[i] = c;
        }
    for (int i = 0; i < 3; ++i) {
        const Counts &c = counts[i];
        std::printf("  %-6s lanes: %.3f s = %.3f x 10^9 pairs/s (restart rows, with their judging: %.3f s); "
                    "recomputed directly: %.2f pairs per window (judged %.2f); row rescans %.3f per row per tile",
                    names[i], c.seconds, pairs / c.seconds / 1e9, c.restart_seconds, double(c.direct) / double(w.L),
                    double(c.judged) / double(w.L), double(c.row_rescans) / (pairs / double(c.tile)));
        if (modes[i] == Lanes::Adaptive)
            std::printf("; %zu of %zu bands in float", c.float_bands, c.bands);
        std::printf("\n");
    }
    std::printf("  float / double: %.2fx, chosen / double: %.2fx\n", counts[1].seconds / counts[0].seconds,
                counts[1].seconds / counts[2].seconds);
    std::printf("  largest observed float error / proven bound (sampled diagonals, first bands): %.3g\n",
                observed_over_bound(w, restart, 4 * restart));
    if (w.L <= check_limit) {
        const auto exact = brute_force(w);
        std::size_t wrong[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (std::size_t t = 0; t < w.L; ++t)
                wrong[i] += results[i][t].index != exact[t].index ||
                            !(results[i][t].score == exact[t].score || exact[t].index < 0);
        std::printf("  against the brute force: float %zu, double %zu, chosen %zu windows differ\n", wrong[0],
                    wrong[1], wrong[2]);
        if (wrong[0] || wrong[1] || wrong[2])
            return 1;
    }
    return 0;
}
