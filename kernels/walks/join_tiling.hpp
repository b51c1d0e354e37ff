// Internal interface of the matrix-profile joins: the same kernels with the
// tile shape as a parameter, so that tests can check that results do not
// depend on how the pairwise matrix is blocked, and benchmarks can sweep it.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cstddef>

#include "dispatch/kernel_table.hpp"

namespace VELORIN_ISA_NS {

// The joins walk the pairwise matrix in tiles of `rows` consecutive rows by
// `diagonals` consecutive diagonals, so that the dot products carried along
// the diagonals and the stretches of the series they need stay in cache while
// a band of rows passes over them.
using velorin_dispatch::kDefaultTile;
using velorin_dispatch::TileShape;

void selfjoin_tiled(const double *T, double *P, std::size_t n, std::size_t m, TileShape tile);
void selfjoin_ed_tiled(const double *T, double *P, std::size_t n, std::size_t m, TileShape tile);
void abjoin_tiled(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
                  std::size_t m, TileShape tile);
void abjoin_ed_tiled(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
                     std::size_t m, TileShape tile);

}  // namespace VELORIN_ISA_NS
