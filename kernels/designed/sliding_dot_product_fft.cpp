#include <algorithm>
#include <complex>
#include <stdexcept>

#include "designed/fft_transforms.hpp"
#include "simd/isa_kernels.hpp"
#include "memory/scratch_allocator.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {
namespace {

using complex = std::complex<double>;

// q_spec[k] = t_spec[k] * q_spec[k] with the operation order fixed:
//   re = fma(a.re, b.re, -(b.im * a.im)),  im = fma(a.im, b.re, b.im * a.re),
// the products b.im * a.im and b.im * a.re rounded first. fmaddsub subtracts
// in the even (real) lanes and adds in the odd (imaginary) ones, so one
// instruction finishes a vector of complex values.
void multiply_spectra(const complex *t_spec, complex *q_spec, std::size_t count) {
    const double *a = reinterpret_cast<const double *>(t_spec);
    double *b = reinterpret_cast<double *>(q_spec);
    std::size_t k = 0;
#if defined(VELORIN_ISA_AVX512)
    for (; k + 4 <= count; k += 4) {
        const __m512d av = _mm512_loadu_pd(a + 2 * k);
        const __m512d bv = _mm512_loadu_pd(b + 2 * k);
        const __m512d b_re = _mm512_movedup_pd(bv);
        const __m512d b_im = _mm512_permute_pd(bv, 0xff);
        const __m512d a_swapped = _mm512_permute_pd(av, 0x55);
        const __m512d cross = _mm512_mul_pd(b_im, a_swapped);
        _mm512_storeu_pd(b + 2 * k, _mm512_fmaddsub_pd(av, b_re, cross));
    }
#elif defined(VELORIN_ISA_AVX2)
    for (; k + 2 <= count; k += 2) {
        const __m256d av = _mm256_loadu_pd(a + 2 * k);
        const __m256d bv = _mm256_loadu_pd(b + 2 * k);
        const __m256d b_re = _mm256_movedup_pd(bv);
        const __m256d b_im = _mm256_permute_pd(bv, 0b1111);
        const __m256d a_swapped = _mm256_permute_pd(av, 0b0101);
        const __m256d cross = _mm256_mul_pd(b_im, a_swapped);
        _mm256_storeu_pd(b + 2 * k, _mm256_fmaddsub_pd(av, b_re, cross));
    }
#endif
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

    velorin_fft::real_forward(q_rev.data(), q_spec.data(), N);
    velorin_fft::real_forward(t_pad.data(), t_spec.data(), N);
    multiply_spectra(t_spec.data(), q_spec.data(), n + 1);
    velorin_fft::real_backward(q_spec.data(), q_rev.data(), N, 1.0 / static_cast<double>(N));

    // Entries m - 1 .. n - 1 of the circular convolution are free of wrapped terms.
    std::copy(q_rev.begin() + static_cast<std::ptrdiff_t>(m - 1),
              q_rev.begin() + static_cast<std::ptrdiff_t>(n), out);
}

}  // namespace VELORIN_ISA_NS
