#include "compute_calls.hpp"

#include <stdexcept>
#include <vector>

#include "aligned_input.hpp"
#include "binding_state.hpp"
#include "result_arrays.hpp"
#include "memory/scratch_memory.hpp"
#include "velorin.hpp"

namespace velorin_module {
namespace {

// Large result buffers are fresh memory on every call; the scratch allocator
// backs them with huge pages, which cuts the page-fault cost of a
// million-cell result by more than half.
struct ResultOwner {};
using ResultBuffer = std::vector<double, velorin_memory::Allocator<double, ResultOwner>>;

// A zero-filled buffer of one cell per window, n - m + 1, made before the
// interpreter lock is released. A count of 2^60 or more is refused by
// std::vector itself ("cannot create std::vector larger than max_size()",
// ValueError in Python). A window so long that n - m + 1 wraps round to a
// small count would slip past that check and hand the kernels a window
// longer than the series, so every window longer than n + 1 is refused with
// the same error before any kernel runs.
ResultBuffer result_buffer(std::size_t n, std::size_t m) {
    if (m > n && m - n > 1)
        throw std::length_error("cannot create std::vector larger than max_size()");
    return ResultBuffer(n - m + 1, 0.0);
}

}  // namespace

ResultObject sliding_dot_product(InputArray T, InputArray Q, int stream) {
    require_initialized();
    const std::size_t n = T.shape(0), m = Q.shape(0);
    ResultBuffer out = result_buffer(n, m);
    const Aligned<double> t(T), q(Q);
    {
        nb::gil_scoped_release unlocked;
        velorin::sliding_dot_product(t.data(), q.data(), out.data(), n, m, stream);
    }
    return ResultObject(to_numpy(out));
}

ResultPair compute_mean_std(InputArray T, std::size_t m, int stream) {
    require_initialized();
    const std::size_t n = T.shape(0);
    ResultBuffer means = result_buffer(n, m);
    ResultBuffer deviations = result_buffer(n, m);
    const Aligned<double> t(T);
    {
        nb::gil_scoped_release unlocked;
        velorin::compute_mean_std(t.data(), means.data(), deviations.data(), n, m, stream);
    }
    return ResultPair(nb::make_tuple(to_numpy(means), to_numpy(deviations)));
}

ResultObject selfjoin(InputArray T, std::size_t m, int stream, bool normalize) {
    require_initialized();
    const std::size_t n = T.shape(0);
    ResultBuffer out = result_buffer(n, m);
    const Aligned<double> t(T);
    {
        nb::gil_scoped_release unlocked;
        velorin::selfjoin(t.data(), out.data(), n, m, stream, normalize);
    }
    return ResultObject(to_numpy(out));
}

ResultObject abjoin(InputArray T1, InputArray T2, std::size_t m, int stream, bool normalize) {
    require_initialized();
    const std::size_t n1 = T1.shape(0), n2 = T2.shape(0);
    ResultBuffer out = result_buffer(n1, m);
    const Aligned<double> t1(T1), t2(T2);
    {
        nb::gil_scoped_release unlocked;
        velorin::abjoin(t1.data(), t2.data(), out.data(), n1, n2, m, stream, normalize);
    }
    return ResultObject(to_numpy(out));
}

}  // namespace velorin_module
