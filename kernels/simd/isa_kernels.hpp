// The namespace one compilation of the kernels lives in.
//
// Every kernel source is compiled once per instruction set, with that set's
// compiler flags and VELORIN_ISA_NS naming its namespace (velorin_isa_avx512,
// velorin_isa_avx2, velorin_isa_baseline). Everything a kernel defines, the
// helpers in these headers included, must live in that namespace: an inline
// function compiled with AVX-512 flags and shared by name with the portable
// build could otherwise be picked by the linker for both, and run on a CPU
// without AVX-512. VELORIN_VECTOR_WIDTH gives the doubles per vector register.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velorin_kernels.hpp"

#if !defined(VELORIN_ISA_NS) || !defined(VELORIN_VECTOR_WIDTH)
#error "kernel sources are compiled once per instruction set; the build defines VELORIN_ISA_NS and VELORIN_VECTOR_WIDTH"
#endif

namespace VELORIN_ISA_NS {

#define VELORIN_KERNEL(name, parameters, arguments) void name parameters;
#define VELORIN_DEFAULT(value) = value
#include "kernel_declarations.inc"
#undef VELORIN_DEFAULT
#undef VELORIN_KERNEL

}  // namespace VELORIN_ISA_NS

// The kernels' internal helpers are written against this name.
namespace velorin_kernels = VELORIN_ISA_NS;
