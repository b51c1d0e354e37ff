// Memory for large scratch and result buffers.
//
// Buffers of a few megabytes or more are fresh memory on every call, and the
// page faults of touching them cost more than the work on them when the pages
// are 4 KiB. Large blocks are therefore aligned to 2 MiB and advised as
// huge-page candidates (as NumPy does for its own arrays); small blocks are
// aligned to 64 bytes, a whole AVX-512 vector. The functions are compiled once, for the baseline; each user wraps
// them in an allocator type of its own namespace (an instruction set's
// kernels, the bindings), so that no std::vector instantiation is shared
// between code compiled for different instruction sets.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace velorin_memory {

// Throws std::bad_alloc when there is no memory.
void *allocate(std::size_t bytes);
void release(void *p) noexcept;

// The allocator, for `Owner`'s namespace (a distinct type per user).
template <typename T, typename Owner>
struct Allocator {
    using value_type = T;

    Allocator() noexcept = default;
    template <typename U>
    Allocator(const Allocator<U, Owner> &) noexcept {}
    template <typename U>
    struct rebind {
        using other = Allocator<U, Owner>;
    };

    T *allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(velorin_memory::allocate(count * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { velorin_memory::release(p); }

    template <typename U>
    bool operator==(const Allocator<U, Owner> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const Allocator<U, Owner> &) const noexcept { return false; }
};

}  // namespace velorin_memory
