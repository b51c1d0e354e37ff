// This instruction set's kernels, for the dispatcher and the tests. A constant
// table: it needs no code at load time, so loading the module runs nothing
// that was compiled for a wider instruction set.
#include "dispatch/kernel_table.hpp"

#include "simd/isa_kernels.hpp"
#include "walks/join_tiling.hpp"

namespace VELORIN_ISA_NS {

extern const velorin_dispatch::KernelTable kernel_table;
constexpr velorin_dispatch::KernelTable kernel_table{
    VELORIN_ISA_NAME,
    compute_mean_std,
    compute_squared_sum,
    sliding_dot_product_naive,
    sliding_dot_product_fft,
    selfjoin_tiled,
    abjoin_tiled,
    selfjoin_ed_tiled,
    abjoin_ed_tiled,
    centred_window_statistics,
    fill_series_gaps,
    centred_window_statistics_part,
    distance_profile,
    window_shapes,
    shaped_distance_profile,
    pair_distances,
    shaped_pair_distances,
    carry_pair_bounds,
    diagonal_candidates,
    selfjoin_tile,
    abjoin_tile,
    streaming_append,
    streaming_drop,
    multi_selfjoin_rows,
    multi_selfjoin_upper,
    nearest_neighbours_rows,
    nearest_neighbours_upper,
};

}  // namespace VELORIN_ISA_NS
