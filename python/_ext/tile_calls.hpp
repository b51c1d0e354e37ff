// Bindings of the package's join pieces: precise window statistics, tiles of
// the pairwise matrix that the package splits across threads or machines and
// merges, and distance profiles by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <nanobind/stl/optional.h>

#include "compute_calls.hpp"
#include "stop_flag.hpp"

namespace velorin_module {

using IndexArray = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using IndexInput = nb::ndarray<const std::int64_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using StatsArray = nb::ndarray<const double, nb::numpy, nb::shape<5, -1>, nb::c_contig, nb::device::cpu>;
using KindArray = nb::ndarray<const std::uint8_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using StatsResult = nb::ndarray<double, nb::numpy, nb::shape<5, -1>, nb::c_contig, nb::device::cpu>;
using KindResult = nb::ndarray<std::uint8_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using WindowStatistics = nb::typed<nb::tuple, ResultArray, StatsResult, KindResult>;
using TileResult = nb::typed<nb::tuple, ResultArray, IndexArray, ResultArray, IndexArray>;

WindowStatistics window_statistics(InputArray T, std::size_t m, std::size_t threads);
using ShapesArray = nb::ndarray<const double, nb::numpy, nb::shape<4, -1>, nb::c_contig, nb::device::cpu>;
using ShapesResult =
    nb::typed<nb::object, nb::ndarray<double, nb::numpy, nb::shape<4, -1>, nb::c_contig, nb::device::cpu>>;
ShapesResult window_shapes(InputArray T, std::size_t m);
ResultObject distance_profile(InputArray Q, InputArray T, bool normalize, double p,
                              std::optional<ShapesArray> shapes);
ResultObject pair_distances(InputArray TA, InputArray TB, IndexInput rows, IndexInput partners,
                            std::size_t m, bool normalize, double p, std::optional<ShapesArray> shapes_A,
                            std::optional<ShapesArray> shapes_B);
// The lower bounds are None when none were asked for.
using CarriedBounds = nb::typed<nb::tuple, ResultArray, nb::object, ResultArray>;
CarriedBounds carry_pair_bounds(InputArray T, InputArray mean, InputArray M, InputArray errors, std::size_t m0,
                                std::size_t m1, IndexInput windows, IndexInput partners, InputArray upper,
                                std::optional<InputArray> lower, bool normalize, double p, bool prepend);
using Proposals = nb::typed<nb::tuple, ResultArray, IndexArray>;
Proposals diagonal_candidates(InputArray T, InputArray mean, InputArray inv_norm, std::size_t m,
                              IndexInput pieces, InputArray best, IndexInput partner,
                              std::optional<InputArray> squares);
TileResult selfjoin_tile(InputArray T, StatsArray stats, KindArray kind, std::size_t m,
                         std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                         bool normalize, const StopFlag *stop, std::size_t first_diagonal, double p);
using NeighbourResult = nb::typed<nb::tuple, nb::ndarray<double, nb::numpy, nb::shape<-1, -1>, nb::c_contig,
                                                         nb::device::cpu>,
                                   nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig,
                                               nb::device::cpu>>;
NeighbourResult nearest_neighbours_rows(InputArray TA, StatsArray stats_A, KindArray kind_A, InputArray TB,
                                        StatsArray stats_B, KindArray kind_B, std::size_t m, std::size_t k,
                                        std::size_t r0, std::size_t r1, bool normalize, bool self,
                                        const StopFlag *stop, double p, std::int64_t zone);
using UpperNeighbourResult =
    nb::typed<nb::tuple, nb::ndarray<double, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>,
              nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>, std::size_t,
              nb::ndarray<double, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>,
              nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>>;
UpperNeighbourResult nearest_neighbours_upper(InputArray T, StatsArray stats, KindArray kind, std::size_t m,
                                              std::size_t k, std::size_t r0, std::size_t r1, InputArray levels,
                                              bool normalize, const StopFlag *stop, double p, std::int64_t zone);
TileResult abjoin_tile(InputArray TA, StatsArray stats_A, KindArray kind_A, InputArray TB,
                       StatsArray stats_B, KindArray kind_B, std::size_t m, std::size_t r0,
                       std::size_t r1, std::size_t c0, std::size_t c1, bool normalize,
                       const StopFlag *stop, double p);

}  // namespace velorin_module
