#include "velorin_kernels.hpp"

#include <algorithm>
#include <complex>
#include <stdexcept>

#include <immintrin.h>

#include <pocketfft_hdronly.h>

#include "scratch_allocator.hpp"

namespace {

using complex = std::complex<double>;
using velorin_kernels::ScratchVector;

// q_spec[k] = t_spec[k] * q_spec[k] with the operation order fixed:
//   re = fma(a.re, b.re, -(b.im * a.im)),  im = fma(a.im, b.re, b.im * a.re),
// the products b.im * a.im and b.im * a.re rounded first. fmaddsub subtracts
// in the even (real) lanes and adds in the odd (imaginary) ones, so one
// instruction finishes two complex values.
void multiply_spectra(const complex *t_spec, complex *q_spec, std::size_t count) {
    const double *a = reinterpret_cast<const double *>(t_spec);
    double *b = reinterpret_cast<double *>(q_spec);
    std::size_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const __m256d av = _mm256_loadu_pd(a + 2 * k);
        const __m256d bv = _mm256_loadu_pd(b + 2 * k);
        const __m256d b_re = _mm256_movedup_pd(bv);
        const __m256d b_im = _mm256_permute_pd(bv, 0b1111);
        const __m256d a_swapped = _mm256_permute_pd(av, 0b0101);
        const __m256d cross = _mm256_mul_pd(b_im, a_swapped);
        _mm256_storeu_pd(b + 2 * k, _mm256_fmaddsub_pd(av, b_re, cross));
    }
    for (; k < count; ++k) {
        const complex av = t_spec[k], bv = q_spec[k];
        q_spec[k] = complex(std::fma(av.real(), bv.real(), -(bv.imag() * av.imag())),
                            std::fma(av.imag(), bv.real(), bv.imag() * av.real()));
    }
}

}  // namespace

void sliding_dot_product_fft(const double *T, const double *Q, double *out, std::size_t n,
                             std::size_t m) {
    if (n == 0 || m == 0 || m > n)
        return;
    // Both limits are checked before anything is allocated, and the first one
    // before doubling n, so that N cannot wrap round.
    if (n > ScratchVector<double>().max_size() / 2 || n + 1 > ScratchVector<complex>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
    const std::size_t N = 2 * n;

    ScratchVector<double> t_pad(N, 0.0);
    ScratchVector<double> q_rev(N, 0.0);
    ScratchVector<complex> t_spec(n + 1);
    ScratchVector<complex> q_spec(n + 1);

    std::copy(T, T + n, t_pad.begin());
    std::reverse_copy(Q, Q + m, q_rev.begin());

    const pocketfft::shape_t shape{N};
    const pocketfft::stride_t real_stride{sizeof(double)};
    const pocketfft::stride_t complex_stride{sizeof(complex)};
    pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, q_rev.data(),
                   q_spec.data(), 1.0, 1);
    pocketfft::r2c(shape, real_stride, complex_stride, 0, pocketfft::FORWARD, t_pad.data(),
                   t_spec.data(), 1.0, 1);

    multiply_spectra(t_spec.data(), q_spec.data(), n + 1);

    const double scale = 1.0 / static_cast<double>(N);
    pocketfft::c2r(shape, complex_stride, real_stride, 0, pocketfft::BACKWARD, q_spec.data(),
                   q_rev.data(), scale, 1);

    // Entries m - 1 .. n - 1 of the circular convolution are free of wrapped terms.
    std::copy(q_rev.begin() + static_cast<std::ptrdiff_t>(m - 1),
              q_rev.begin() + static_cast<std::ptrdiff_t>(n), out);
}
