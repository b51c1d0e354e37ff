#include "designed/fft_transforms.hpp"

#include <pocketfft_hdronly.h>

namespace velorin_fft {

// One-dimensional transforms with strides in bytes, on the calling thread;
// every call plans afresh (the build disables pocketfft's plan cache).
void real_forward(const double *in, std::complex<double> *out, std::size_t N) {
    pocketfft::r2c(pocketfft::shape_t{N}, pocketfft::stride_t{sizeof(double)},
                   pocketfft::stride_t{sizeof(std::complex<double>)}, 0, pocketfft::FORWARD, in,
                   out, 1.0, 1);
}

void real_backward(const std::complex<double> *in, double *out, std::size_t N, double scale) {
    pocketfft::c2r(pocketfft::shape_t{N}, pocketfft::stride_t{sizeof(std::complex<double>)},
                   pocketfft::stride_t{sizeof(double)}, 0, pocketfft::BACKWARD, in, out, scale, 1);
}

}  // namespace velorin_fft
