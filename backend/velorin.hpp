// Native interface of the velorin CPU backend.
//
// The interface is shaped for accelerator backends with several devices and
// execution streams. This CPU backend has exactly one device (0), reports the
// number of hardware threads as its stream count and accepts and ignores
// every stream argument. All functions are exported from the extension's
// shared object so that other native code in the process can call them.
#pragma once

#include <cstddef>

#define VELORIN_API __attribute__((visibility("default")))

namespace velorin {

// Lifecycle: a single process-wide flag. Each call refuses to run when the
// flag already is in the state it would produce (std::runtime_error).
VELORIN_API void initialize();
VELORIN_API void finalize();

// Devices and streams work alike whether or not the backend is initialised.
VELORIN_API int get_device_count();
VELORIN_API void use_device(int device);
VELORIN_API int get_current_device();
VELORIN_API int get_stream_count();

// Suspends the calling thread with usleep; usleep takes 32 bits, so larger
// counts keep their low 32 bits. `stream` is ignored.
VELORIN_API void sleep_us(unsigned long microseconds, int stream);

// The instruction set the kernels run on ("avx512", "avx2" or "baseline"),
// chosen once: the best the CPU supports, or the one the environment variable
// VELORIN_ISA names. std::runtime_error when VELORIN_ISA is unknown or names
// an instruction set this CPU lacks.
VELORIN_API const char *instruction_set();

}  // namespace velorin

namespace velorin {

// Compute entry points. Each forwards to one kernel with the same arrays and
// sizes; `stream` is accepted and ignored, `normalize` picks the
// z-normalized (true) or the raw Euclidean (false) join. They allocate and
// validate nothing: sizes outside a kernel's contract reach it unchanged, and
// the kernel's exceptions pass through.
VELORIN_API void sliding_dot_product(const double *T, const double *Q, double *out, std::size_t n,
                                     std::size_t m, int stream);
VELORIN_API void compute_mean_std(const double *T, double *mean_out, double *std_out,
                                  std::size_t n, std::size_t m, int stream);
VELORIN_API void selfjoin(const double *T, double *out, std::size_t n, std::size_t m, int stream,
                          bool normalize);
VELORIN_API void abjoin(const double *T1, const double *T2, double *out, std::size_t n1,
                        std::size_t n2, std::size_t m, int stream, bool normalize);

}  // namespace velorin
