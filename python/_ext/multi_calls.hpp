// Binding of the multidimensional self-join's rows, which the package splits
// across threads or machines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compute_calls.hpp"
#include "stop_flag.hpp"
#include "tile_calls.hpp"

namespace velorin_module {

using SeriesMatrix = nb::ndarray<const double, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using KindMatrix = nb::ndarray<const std::uint8_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using ProfileMatrix = nb::ndarray<double, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using IndexMatrix = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using MultiRows = nb::typed<nb::tuple, ProfileMatrix, IndexMatrix>;

MultiRows multi_selfjoin_rows(SeriesMatrix T, SeriesMatrix stats, KindMatrix kind, InputArray unscale,
                              std::size_t m, std::size_t r0, std::size_t r1, bool normalize, bool discords,
                              std::size_t include, const StopFlag *stop, double p, std::int64_t zone);
using MultiUpper = nb::typed<nb::tuple, ProfileMatrix, IndexMatrix, std::size_t, ProfileMatrix, IndexMatrix>;
MultiUpper multi_selfjoin_upper(SeriesMatrix T, SeriesMatrix stats, KindMatrix kind, InputArray unscale,
                                std::size_t m, std::size_t r0, std::size_t r1, bool normalize, bool discords,
                                std::size_t include, const StopFlag *stop, double p, std::int64_t zone);

}  // namespace velorin_module
