// Which windows of a series hold a non-finite value (a gap).
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstddef>

namespace VELORIN_ISA_NS {

// Calls on_gap(j) for every window j of length m (1 <= m <= n) of T that
// holds a NaN or an infinite value, in one pass.
template <typename OnGap>
void for_each_gap_window(const double *T, std::size_t n, std::size_t m, OnGap &&on_gap) {
    std::size_t gaps = 0;  // non-finite values in the current window
    for (std::size_t i = 0; i < n; ++i) {
        gaps += std::isfinite(T[i]) ? 0 : 1;
        if (i + 1 < m)
            continue;
        const std::size_t j = i + 1 - m;
        if (gaps > 0)
            on_gap(j);
        gaps -= std::isfinite(T[j]) ? 0 : 1;
    }
}

}  // namespace VELORIN_ISA_NS
