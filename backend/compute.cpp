#include "velorin.hpp"
#include "velorin_kernels.hpp"

namespace velorin {

const char *instruction_set() { return ::kernel_instruction_set(); }

void sliding_dot_product(const double *T, const double *Q, double *out, std::size_t n,
                         std::size_t m, int /*stream*/) {
    ::sliding_dot_product_fft(T, Q, out, n, m);
}

void compute_mean_std(const double *T, double *mean_out, double *std_out, std::size_t n,
                      std::size_t m, int /*stream*/) {
    ::compute_mean_std(T, mean_out, std_out, n, m);
}

void selfjoin(const double *T, double *out, std::size_t n, std::size_t m, int /*stream*/,
              bool normalize) {
    if (normalize)
        ::selfjoin(T, out, n, m);
    else
        ::selfjoin_ed(T, out, n, m);
}

void abjoin(const double *T1, const double *T2, double *out, std::size_t n1, std::size_t n2,
            std::size_t m, int /*stream*/, bool normalize) {
    if (normalize)
        ::abjoin(T1, T2, out, n1, n2, m);
    else
        ::abjoin_ed(T1, T2, out, n1, n2, m);
}

}  // namespace velorin
