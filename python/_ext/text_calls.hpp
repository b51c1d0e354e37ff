// Binding of the text reader's number parser (see backend/text_columns.hpp).
#pragma once

#include <cstddef>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <string>

#include "compute_calls.hpp"

namespace velorin_module {

using NumberColumn = nb::typed<nb::tuple, ResultArray, std::int64_t, std::int64_t, std::int64_t>;

using IndexResult = nb::ndarray<std::int64_t, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>;
using TimeColumn = nb::typed<nb::tuple, IndexResult, std::int64_t, std::int64_t, std::int64_t>;

TimeColumn parse_time_column(nb::bytes text, const std::string &separator, std::size_t column,
                             const std::string &format);

NumberColumn parse_number_column(nb::bytes text, const std::string &separator, std::size_t column,
                                 const std::string &decimal);

}  // namespace velorin_module
