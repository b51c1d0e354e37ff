// Double-double arithmetic: a value held as an unevaluated sum hi + lo of two
// doubles, about 106 bits of precision. Used where a running sum must not lose
// the digits that a difference of large, nearly equal sums needs (window
// statistics at any offset). Every step is an error-free transformation built
// from plain double operations and std::fma, so the build's
// -ffp-contract=off keeps them exact.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>

namespace VELORIN_ISA_NS::dd {

struct Value {
    double hi = 0.0, lo = 0.0;
};

// s + e = a + b exactly.
inline Value two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// s + e = a + b exactly, provided |a| >= |b| (or a = 0).
inline Value quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// p + e = a * b exactly.
inline Value two_prod(double a, double b) {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}

inline Value from(double a) { return {a, 0.0}; }

inline Value negate(Value a) { return {-a.hi, -a.lo}; }

inline Value add(Value a, Value b) {
    Value s = two_sum(a.hi, b.hi);
    const Value t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

inline Value add(Value a, double b) {
    Value s = two_sum(a.hi, b);
    s.lo += a.lo;
    return quick_two_sum(s.hi, s.lo);
}

inline Value sub(Value a, Value b) { return add(a, negate(b)); }

inline Value mul(Value a, Value b) {
    Value p = two_prod(a.hi, b.hi);
    p.lo = std::fma(a.hi, b.lo, p.lo);
    p.lo = std::fma(a.lo, b.hi, p.lo);
    return quick_two_sum(p.hi, p.lo);
}

inline Value mul(Value a, double b) {
    Value p = two_prod(a.hi, b);
    p.lo = std::fma(a.lo, b, p.lo);
    return quick_two_sum(p.hi, p.lo);
}

inline Value square(Value a) { return mul(a, a); }

inline Value div(Value a, double b) {
    const double q1 = a.hi / b;
    const Value r = sub(a, two_prod(q1, b));
    const double q2 = r.hi / b;
    const Value r2 = sub(r, two_prod(q2, b));
    return add(quick_two_sum(q1, q2), r2.hi / b);
}

inline double to_double(Value a) { return a.hi + a.lo; }

}  // namespace VELORIN_ISA_NS::dd
