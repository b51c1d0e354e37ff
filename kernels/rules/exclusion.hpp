// The self-joins' exclusion zone, the one definition that the kernels, the
// bindings (which size the outputs the kernels fill) and the package read.
// Free of any instruction set: plain integer and double arithmetic.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace velorin_rules {

// Half-width e = ceil(m / 4), taken in double precision as the designed
// joins take it; windows i and j are compared only when |i - j| > e.
inline std::size_t exclusion_half_width(std::size_t m) {
    return static_cast<std::size_t>(std::ceil(static_cast<double>(m) * 0.25));
}

// A caller's own zone, or kDefaultZone for the default one.
inline constexpr std::size_t kDefaultZone = static_cast<std::size_t>(-1);
inline std::size_t zone_or_default(std::size_t zone, std::size_t m) {
    return zone == kDefaultZone ? exclusion_half_width(m) : zone;
}

// The first column past a zone of half-width `zone` from row `row`, never
// past the last of `windows` columns (a zone may reach beyond the series).
inline std::size_t first_column_beyond(std::size_t row, std::size_t zone, std::size_t windows) {
    return zone >= windows ? windows : std::min(row + zone + 1, windows);
}

// The first column a self-join's upper triangle reaches from row `row`:
// past its zone, and never past the last of `windows` columns.
inline std::size_t first_admissible_column(std::size_t row, std::size_t m, std::size_t windows) {
    return std::min(row + exclusion_half_width(m) + 1, windows);
}

}  // namespace velorin_rules
