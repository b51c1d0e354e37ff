// Compute kernels of velorin: window statistics, sliding dot products and
// matrix-profile joins. They are plain functions at global scope, exported
// from the extension's shared object.
//
// Conventions shared by every kernel:
//  - the input series come first, then the caller-owned result arrays, then
//    the lengths; nothing is returned;
//  - a series is read only; results are written only within their n - m + 1
//    cells (one per window);
//  - arithmetic is IEEE double with round-to-nearest; a fused multiply-add is
//    used exactly where the documentation of a kernel says so.
#pragma once

#include <cstddef>

#define VELORIN_KERNEL_API __attribute__((visibility("default")))
