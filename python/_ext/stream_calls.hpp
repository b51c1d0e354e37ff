// Binding of the streaming self-join: the package keeps the state in NumPy
// arrays and hands them over for every batch of new windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compute_calls.hpp"
#include "tile_calls.hpp"

namespace velorin_module {

// Arrays the kernel writes into: taken as they are (never converted, which
// would write into a copy), and refused unless float64/int64, contiguous
// and aligned.
using StateArray = nb::ndarray<double, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using StateIndexArray = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using StateRows = nb::ndarray<double, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using StateIndexRows = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1, -1>, nb::c_contig, nb::device::cpu>;
using StateStats = nb::ndarray<const double, nb::numpy, nb::shape<5, -1>, nb::c_contig, nb::device::cpu>;
using StreamCounters = nb::typed<nb::tuple, std::size_t, std::size_t, double>;

StreamCounters streaming_append(InputArray T, InputArray filled, StateStats stats, KindArray kind,
                                InputArray weight, StateArray carried, StateArray P, StateIndexArray I,
                                StateArray left_P, StateIndexArray left_I, StateArray right_P,
                                StateIndexArray right_I, StateIndexArray cuts, std::size_t cut_count,
                                std::size_t since_refresh, double peak, std::size_t m, bool normalize,
                                std::size_t first, std::size_t last, std::size_t origin, StateRows list_P,
                                StateIndexRows list_I, double p, std::int64_t zone);

void streaming_drop(InputArray T, InputArray filled, StateStats stats, KindArray kind, InputArray weight,
                    StateArray P, StateIndexArray I, StateArray left_P, StateIndexArray left_I, StateArray right_P,
                    StateIndexArray right_I, StateIndexArray cuts, std::size_t cut_count, std::size_t m,
                    bool normalize, std::size_t origin, std::size_t end, StateRows held_rows,
                    StateIndexArray held, StateIndexArray held_steps, StateRows list_P, StateIndexRows list_I,
                    double p, std::int64_t zone);

}  // namespace velorin_module
