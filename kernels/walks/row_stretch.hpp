// One row's diagonals over a stretch of columns, as the k-nearest and the
// multidimensional walks keep them: what the row's walk reads, and the step
// that carries the diagonals on without scoring them.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cstddef>

#include "simd/simd.hpp"
#include "walks/join_common.hpp"

namespace VELORIN_ISA_NS {

// What one row's walk over a stretch of columns reads.
struct RowStretch {
    double *cells;  // the row's carried values, by column
    const double *col_a, *col_b;  // the columns' recurrence terms (z: df, dg; raw: leaving, entering values)
    const double *inverse_norm, *ruled;  // by column
    const double *col_trigger;  // with column lists: column col_offset + c's trigger at c
    std::size_t col_offset;
    const double *row_trigger;
    double a, b, row_inv;  // the row's recurrence terms and weight
};

// Carries the stretch's diagonals without scoring (a row that never scores
// still carries them for the rows below).
template <typename Step>
void carry_stretch(const Step step, const RowStretch r, std::size_t from, std::size_t to) {
    using namespace simd;
    double *const cells = r.cells;
    const double *const col_a = r.col_a, *const col_b = r.col_b;
    const double a = r.a, b = r.b;
    for_each_width(to - from, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        const std::size_t l = from + i;
        const V row_a = broadcast<V>(a), row_b = broadcast<V>(b);
        store(cells + l, step.advance(load<V>(cells + l), row_a, row_b, load<V>(col_a + l), load<V>(col_b + l)));
    });
}

}  // namespace VELORIN_ISA_NS
