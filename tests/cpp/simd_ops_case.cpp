// The SIMD operations of one instruction set, run on given lanes: compiled
// once per instruction set with that set's flags (as the kernels are), so
// that test_simd_ops.cpp can hold every set's results against the scalar
// overloads, lane by lane.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simd/simd.hpp"
#include "simd_ops_case.hpp"

namespace VELORIN_ISA_NS {

namespace {

namespace s = simd;
using s::Wide;

// Arithmetic and comparisons: the same source line on the full vector and on
// single doubles for the leftover lanes, as the kernels use them.
template <typename V>
void arithmetic(const double *a, const double *b, const double *c, double *out, std::size_t stride) {
    const V x = s::load<V>(a), y = s::load<V>(b), z = s::load<V>(c);
    const V results[] = {
        s::fmadd(x, y, z),
        s::fnmadd(x, y, z),
        s::mul(x, y),
        s::add(x, y),
        s::sub(x, y),
        s::div(x, y),
        s::sqrt(x),
        s::sqrt_single(x),
        s::better_max(x, y),
        s::better_min(x, y),
        s::magnitude(x),
        s::select(s::greater(x, y), x, z),
        s::select(s::less(x, y), x, z),
        s::select(s::greater_equal(x, y), x, z),
        s::select(s::less_equal(x, y), x, z),
        s::select(s::equal(x, y), x, z),
        s::broadcast<V>(a[0]),
    };
    static_assert(sizeof(results) / sizeof(results[0]) == simd_ops::kArithmetic, "one row per operation");
    for (std::size_t op = 0; op < simd_ops::kArithmetic; ++op)
        s::lanes(results[op], out + op * stride);
}

}  // namespace

std::size_t simd_ops_width() { return s::kWide; }

void simd_ops_arithmetic(const double *a, const double *b, const double *c, std::size_t n, double *out) {
    std::size_t i = 0;
    for (; i + s::kWide <= n; i += s::kWide)
        arithmetic<Wide>(a + i, b + i, c + i, out + i, n);
    for (; i < n; ++i)
        arithmetic<double>(a + i, b + i, c + i, out + i, n);
}

void simd_ops_lanes(const double *a, const double *b, std::size_t l, std::size_t lo, std::size_t hi, double *out,
                    std::int64_t *masks) {
    const Wide x = s::load<Wide>(a), y = s::load<Wide>(b);
    const std::size_t W = s::kWide;
    s::lanes(s::shift_in(x, y), out);
    s::lanes(s::reversed(x), out + W);
    s::lanes(s::with_first_lane(x, b[0]), out + 2 * W);
    out[3 * W] = s::first_lane(x);
    out[3 * W + 1] = s::last_lane(x);
    out[3 * W + 2] = s::reduce(x, [](double p, double q) { return p + q; });
    // Masked loads and stores touch the chosen lanes only: what lies outside
    // them keeps its value (-1 here), and nothing outside is read.
    const auto mask = s::lanes_between(l, lo, hi);
    std::vector<double> stored(W, -1.0);
    s::store_lanes(stored.data(), s::load_lanes(a, mask), mask);
    for (std::size_t t = 0; t < W; ++t)
        out[3 * W + 3 + t] = stored[t];
    masks[0] = s::movemask(mask);
    masks[1] = s::any(mask) ? 1 : 0;
    masks[2] = s::movemask(s::lanes_of(0b1011));
    masks[3] = s::movemask(s::mask_and(s::lanes_of(0b0110), s::lanes_of(0b0011)));
    masks[4] = s::movemask(s::mask_or(s::lanes_of(0b0100), s::lanes_of(0b0001)));
    masks[5] = s::movemask(s::all_lanes());
    masks[6] = s::movemask(s::greater(x, y));
}

}  // namespace VELORIN_ISA_NS
