// The real FFTs of the FFT sliding dot product, through pocketfft.
//
// Compiled once, for the portable baseline, and called by every instruction
// set's FFT kernel: pocketfft is a header of templates, and instantiating it
// in each instruction set's build would give the linker several bodies of
// the same functions to choose from, AVX-512 ones included.
#pragma once

#include <complex>
#include <cstddef>

namespace velorin_fft {

// out[k] = sum over t of in[t] e^(-2 pi i k t / N), k = 0 .. N/2; scale 1.
void real_forward(const double *in, std::complex<double> *out, std::size_t N);

// out[t] = scale * sum over k of X[k] e^(+2 pi i k t / N), t = 0 .. N-1, with X
// the Hermitian spectrum whose first N/2 + 1 values are `in`.
void real_backward(const std::complex<double> *in, double *out, std::size_t N, double scale);

}  // namespace velorin_fft
