// Allocator for the kernels' large scratch arrays.
//
// Scratch of a few megabytes or more is fresh memory on every call, and the
// page faults of touching it cost more than the work on it when the pages are
// 4 KiB. Large blocks are therefore aligned to 2 MiB and advised as huge-page
// candidates (as NumPy does for its own arrays). Small blocks use malloc.
// Used through std::vector, so every buffer keeps RAII ownership and the
// standard containers' size limits.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace velorin_kernels {

template <typename T>
struct ScratchAllocator {
    using value_type = T;

    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    ScratchAllocator() noexcept = default;
    template <typename U>
    ScratchAllocator(const ScratchAllocator<U> &) noexcept {}

    T *allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = count * sizeof(T);
        void *p = nullptr;
        if (bytes >= kHugePage) {
            const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            p = std::aligned_alloc(kHugePage, rounded);
            if (p)
                (void)::madvise(p, rounded, MADV_HUGEPAGE);  // only a hint
        } else {
            p = std::malloc(bytes == 0 ? 1 : bytes);
        }
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }

    void deallocate(T *p, std::size_t) noexcept { std::free(p); }

    template <typename U>
    bool operator==(const ScratchAllocator<U> &) const noexcept { return true; }
    template <typename U>
    bool operator!=(const ScratchAllocator<U> &) const noexcept { return false; }
};

template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

}  // namespace velorin_kernels
