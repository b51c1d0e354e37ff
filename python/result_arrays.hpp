// Turning a result buffer into a new NumPy array.
#pragma once

#include <cstddef>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace velorin_module {

namespace nb = nanobind;

// The buffer is viewed as an ownerless array, which nanobind copies into a
// new NumPy array that owns its memory; nothing refers to the buffer after.
template <typename Scalar, typename Allocator>
nb::object to_numpy(std::vector<Scalar, Allocator> &buffer) {
    const std::size_t shape[1] = {buffer.size()};
    return nb::cast(nb::ndarray<Scalar, nb::numpy, nb::shape<-1>, nb::c_contig, nb::device::cpu>(
                        buffer.data(), 1, shape, nb::handle()),
                    nb::rv_policy::automatic);
}

}  // namespace velorin_module
