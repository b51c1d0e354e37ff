// Compute kernels of velorin: window statistics, sliding dot products and
// matrix-profile joins. They are plain functions at global scope, exported
// from the extension's shared object. Each is compiled once per instruction
// set (AVX-512, AVX2 + FMA, portable x86-64); the exported entry point calls
// the one chosen at start-up, and every instruction set gives the same bits.
//
// Conventions shared by every kernel:
//  - the input series come first, then the caller-owned result arrays, then
//    the lengths; nothing is returned;
//  - a series is read only; results are written only within their n - m + 1
//    cells (one per window);
//  - arithmetic is IEEE double with round-to-nearest; a fused multiply-add is
//    used exactly where the documentation of a kernel says so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#define VELORIN_KERNEL_API __attribute__((visibility("default")))

// Window kinds of the package's joins (see centred_window_statistics).
inline constexpr std::uint8_t kWindowOrdinary = 0;
inline constexpr std::uint8_t kWindowConstant = 1;
inline constexpr std::uint8_t kWindowGap = 2;

#define VELORIN_KERNEL_DECL VELORIN_KERNEL_API
#include "kernel_declarations.inc"
#undef VELORIN_KERNEL_DECL

// The instruction set the exported kernels run on: "avx512", "avx2" or
// "baseline". Chosen once, at the first call of any kernel or of this
// function: the best the CPU and operating system support, or the one that
// the environment variable VELORIN_ISA names. Throws std::runtime_error when
// VELORIN_ISA names an unknown instruction set or one this CPU lacks.
VELORIN_KERNEL_API const char *kernel_instruction_set();
