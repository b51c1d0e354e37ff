// Turning a result buffer into a new NumPy array.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace velorin_module {

namespace nb = nanobind;

// The buffer is viewed as an ownerless array, which nanobind copies into a
// new NumPy array that owns its memory; nothing refers to the buffer after.
// `shape` defaults to one dimension of the buffer's size (C order).
template <typename Scalar, typename Allocator>
nb::object to_numpy(std::vector<Scalar, Allocator> &buffer,
                    std::initializer_list<std::size_t> shape = {}) {
    std::size_t dims[2] = {buffer.size(), 0};
    std::size_t ndim = 1;
    if (shape.size() == 2) {
        dims[0] = *shape.begin();
        dims[1] = *(shape.begin() + 1);
        ndim = 2;
    }
    return nb::cast(nb::ndarray<Scalar, nb::numpy, nb::c_contig, nb::device::cpu>(
                        buffer.data(), ndim, dims, nb::handle()),
                    nb::rv_policy::automatic);
}

}  // namespace velorin_module
