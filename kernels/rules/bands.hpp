// The rounding bands of the package's tiles, the one definition that the
// tiles, the k-nearest lists, the stream and the package's merge (which must
// know how far a tile's value can lie from the direct one) all read.
#pragma once

namespace velorin_rules {

// Recompute a z-normalized candidate when its correlation is within 1e-8 of
// 1, where sqrt(2m (1 - c)) would lose its digits to the carried rounding.
inline constexpr double kZRefineBelow = 1e-8;
// The carried correlation holds an error far below 1e-12 (the joins restart
// diagonals before a window's spread can swamp it); correlations closer than
// this band are decided directly.
inline constexpr double kZBand = 1e-10;
// Recompute a raw candidate when its squared distance is below 1e-6 of the
// pair's scale (the two centred sums of squares and the squared mean gap).
inline constexpr double kRawRefineBelow = 1e-6;
// The carried squared distance holds an error far below 1e-12 of its pair's
// scale; a slot's band is this fraction of the largest scale it can meet.
inline constexpr double kRawBand = 1e-10;

}  // namespace velorin_rules
