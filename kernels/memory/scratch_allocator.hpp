// The kernels' scratch arrays: std::vector (RAII ownership and the standard
// containers' size limits) over huge-page-friendly memory, with an allocator
// type of this instruction set's own (see scratch_memory.hpp).
#pragma once

#include "simd/isa_kernels.hpp"

#include <new>
#include <utility>
#include <vector>

#include "memory/scratch_memory.hpp"

namespace VELORIN_ISA_NS {

struct ScratchOwner {};

template <typename T>
using ScratchVector = std::vector<T, velorin_memory::Allocator<T, ScratchOwner>>;

// As the scratch allocator, but a vector's elements start uninitialised
// unless given a value: for large buffers that are written before they are
// read, where zeroing them would cost as much as the work.
template <typename T>
struct UninitializedAllocator : velorin_memory::Allocator<T, ScratchOwner> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() noexcept = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}

    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UninitializedBuffer = std::vector<T, UninitializedAllocator<T>>;

}  // namespace VELORIN_ISA_NS
