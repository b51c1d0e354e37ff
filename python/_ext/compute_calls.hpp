// The compute functions of _velorin: argument arrays in, new NumPy arrays out.
#pragma once

#include <cstddef>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace velorin_module {

namespace nb = nanobind;

// A one-dimensional C-contiguous float64 array on the CPU; read-only ones are
// accepted, and anything of another dtype or layout is converted to a copy.
using InputArray = nb::ndarray<const double, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
// A result buffer viewed as an ownerless array: nanobind copies it into a new
// NumPy array when it is returned, so nothing refers to the buffer afterwards.
using ResultArray = nb::ndarray<double, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using ResultObject = nb::typed<nb::object, ResultArray>;
using ResultPair = nb::typed<nb::tuple, ResultArray, ResultArray>;

ResultObject sliding_dot_product(InputArray T, InputArray Q, int stream);
ResultPair compute_mean_std(InputArray T, std::size_t m, int stream);
ResultObject selfjoin(InputArray T, std::size_t m, int stream, bool normalize);
ResultObject abjoin(InputArray T1, InputArray T2, std::size_t m, int stream, bool normalize);

}  // namespace velorin_module
