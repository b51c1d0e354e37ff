// Bindings of the tile kernels: pieces of a join that the package splits
// across threads or machines and merges.
#pragma once

#include <cstddef>

#include "compute_calls.hpp"

namespace velorin_module {

using IndexArray = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using TileResult = nb::typed<nb::tuple, ResultArray, IndexArray, ResultArray, IndexArray>;

ResultObject window_squared_sums(InputArray T, std::size_t m);
TileResult selfjoin_tile(InputArray T, std::size_t m, InputArray stat_a, InputArray stat_b,
                         std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                         bool normalize);
TileResult abjoin_tile(InputArray TA, InputArray TB, std::size_t m, InputArray stat_a_A,
                       InputArray stat_b_A, InputArray stat_a_B, InputArray stat_b_B,
                       std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                       bool normalize);

}  // namespace velorin_module
