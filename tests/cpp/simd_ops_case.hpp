// What each instruction set's compilation of simd_ops_case.cpp offers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace simd_ops {
// Rows of simd_ops_arithmetic's output, in its order.
inline constexpr std::size_t kArithmetic = 17;
}  // namespace simd_ops

#define VELORIN_SIMD_OPS_DECLARATIONS                                                                          \
    std::size_t simd_ops_width();                                                                              \
    /* out: kArithmetic rows of n lanes */                                                                     \
    void simd_ops_arithmetic(const double *a, const double *b, const double *c, std::size_t n, double *out);   \
    /* a, b: one vector each; out: 4 W + 3 values; masks: 7 */                                                 \
    void simd_ops_lanes(const double *a, const double *b, std::size_t l, std::size_t lo, std::size_t hi,       \
                        double *out, std::int64_t *masks);

#ifdef VELORIN_ISA_NS
namespace VELORIN_ISA_NS {
VELORIN_SIMD_OPS_DECLARATIONS
}
#endif
