// The kernels' scratch arrays: std::vector (RAII ownership and the standard
// containers' size limits) over huge-page-friendly memory, with an allocator
// type of this instruction set's own (see scratch_memory.hpp).
#pragma once

#include "isa_kernels.hpp"

#include <vector>

#include "scratch_memory.hpp"

namespace VELORIN_ISA_NS {

struct ScratchOwner {};

template <typename T>
using ScratchVector = std::vector<T, velorin_memory::Allocator<T, ScratchOwner>>;

}  // namespace VELORIN_ISA_NS
