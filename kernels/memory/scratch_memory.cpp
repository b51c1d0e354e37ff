#include "memory/scratch_memory.hpp"

#include <cstdlib>

#include <sys/mman.h>

namespace velorin_memory {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Whole vector registers: an AVX-512 vector at a multiple of 64 bytes from a
// buffer's start never straddles two cache lines.
constexpr std::size_t kVectorAlignment = 64;
}

void *allocate(std::size_t bytes) {
    void *p = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded >= bytes)  // not wrapped round
            p = std::aligned_alloc(kHugePage, rounded);
        if (p)
            (void)::madvise(p, rounded, MADV_HUGEPAGE);  // only a hint
    } else {
        const std::size_t rounded = (bytes + kVectorAlignment - 1) / kVectorAlignment * kVectorAlignment;
        p = std::aligned_alloc(kVectorAlignment, rounded == 0 ? kVectorAlignment : rounded);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void *p) noexcept { std::free(p); }

}  // namespace velorin_memory
