// The multidimensional walk's chunk of columns and its shortlists: the
// pairs noted for a row or a column at one level, the pack every row of a
// block reads a chunk's column data from, and the columns' credit of a batch
// of rows' totals.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "simd/simd.hpp"
#include "walks/join_common.hpp"

namespace VELORIN_ISA_NS {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A pair noted for a slot (a row of the block, or with visits of pairs right
// of the zone, a column) at one level.
struct MultiCandidate {
    std::uint32_t slot, level;
    std::size_t partner;
    double total;  // carried: the level's mean times its count
};

// The candidates of a block, and the pairs already scored from the windows
// for each slot and level (P and I for rows, col_P and col_I for columns:
// the least exact mean so far and its partner).
struct Shortlist {
    std::vector<MultiCandidate> candidates;
    double *P, *col_P;
    std::int64_t *I, *col_I;
    const double *band, *col_band;  // by slot; by column from first_col
    std::size_t rows, col_slots;

    // Whether a candidate can no longer win against the pair scored for its
    // slot and level: its carried total lies beyond the band above that
    // pair's exact one (so its own exact total is higher), or that pair's
    // mean is 0, the least there is, and it comes first. The second keeps
    // the list short where thousands of windows repeat exactly (flat
    // stretches, a few distinct values), all within the band of each other.
    bool beaten(const MultiCandidate &c) const {
        const bool is_row = c.slot < rows;
        const std::size_t j = c.level;
        const std::size_t at = is_row ? j * rows + c.slot : j * col_slots + (c.slot - rows);
        const double best = is_row ? P[at] : col_P[at];
        if (!(best < std::numeric_limits<double>::infinity()))
            return false;
        if (best == 0.0)
            return static_cast<std::int64_t>(c.partner) > (is_row ? I[at] : col_I[at]);
        const double reach = (is_row ? band[c.slot] : col_band[c.slot - rows]) * static_cast<double>(j + 1);
        return c.total > best * static_cast<double>(j + 1) + reach;
    }
    void add(const MultiCandidate &c) {
        if (!beaten(c))
            candidates.push_back(c);
    }
};

// A chunk of columns as every row of a block reads it: each dimension's
// column terms, each column's band, least and every level's total of the
// row at hand, in rows of one array a fixed stride apart. So the fused pass
// reaches all of them from one pointer at offsets known when it is
// compiled, which leaves the registers to the dimensions' cells and values
// (a pointer per dimension and array would not fit in x86's sixteen).
inline constexpr std::size_t kChunk = 256;
inline constexpr std::size_t kChunkStride = kChunk + simd::kWide;

// Rows whose totals a chunk holds at once: the columns take them in
// batches of this many (see credit_batch).
inline constexpr std::size_t kBatchRows = 4;

struct ChunkLayout {
    std::size_t d;
    // The column terms of dimension j: t = 0, 1: the recurrence's (z: df,
    // dg; raw: the leaving and entering values), 2: z: 1 / sqrt(m2), 3: the
    // key a rule gives the column (NaN: none).
    static constexpr std::size_t term(std::size_t j, std::size_t t) { return 4 * j + t; }
    std::size_t band() const { return 4 * d; }
    std::size_t least(std::size_t j) const { return 4 * d + 1 + j; }  // the column's least total of level j
    std::size_t least_row(std::size_t j) const { return 5 * d + 1 + j; }  // the row of the least
    // The total of level j of the batch's row b.
    std::size_t total(std::size_t b, std::size_t j) const { return 6 * d + 1 + b * d + j; }
    std::size_t rows() const { return (6 + kBatchRows) * d + 1; }
};

struct ColumnNotes {
    Shortlist &shortlist;
    const double *pack;  // the chunk (ChunkLayout), by chunk column
    std::size_t d, slot0;  // chunk column x: slot slot0 + x
    const double *rows;  // the batch's rows (kBatchRows, as doubles)

    // Level j of the columns x .. x+width-1, before their least is updated:
    // of the pairs the least stands for and the batch's, every one within
    // the band of their least but the one that will hold it.
    __attribute__((noinline)) void near(std::size_t x, std::size_t width, std::size_t j) const {
        const ChunkLayout at{d};
        const double scale = static_cast<double>(j + 1);
        for (std::size_t c = x; c < x + width; ++c) {
            double value[kBatchRows + 1], row[kBatchRows + 1];
            value[0] = pack[at.least(j) * kChunkStride + c];
            row[0] = pack[at.least_row(j) * kChunkStride + c];
            std::size_t held = 0;  // the first to reach the least, as the walk takes them
            for (std::size_t b = 0; b < kBatchRows; ++b) {
                value[b + 1] = pack[at.total(b, j) * kChunkStride + c];
                row[b + 1] = rows[b];
                if (value[b + 1] < value[held])
                    held = b + 1;
            }
            const double limit = value[held] + pack[at.band() * kChunkStride + c] * scale;
            for (std::size_t b = 0; b <= kBatchRows; ++b)
                if (b != held && value[b] <= limit && row[b] >= 0.0)
                    shortlist.add({static_cast<std::uint32_t>(slot0 + c), static_cast<std::uint32_t>(j),
                                   static_cast<std::size_t>(row[b]), value[b]});
        }
    }
};

// The batch's totals at chunk columns from .. to-1 credited to their
// columns. Per column and level, the least of the column's least and the
// batch's totals takes over with its row (the first of equals, in the
// order the walk met them), and the pairs within the band of it go to the
// candidates: found by the second least, which is within the band exactly
// when any pair besides the new least's is. So a column keeps the row of
// its least, and a run of new records (a column meets its rows in order,
// and neighbouring rows score alike) costs no notes: the candidates and
// each column's final least with its row hold every pair within the band
// of that final least, since a pair left more than the band above a least
// can never come within the band of a lower one. Crediting a batch of rows
// at once shares the loads, stores and the one branch per level.
inline void credit_batch(double *pack, std::size_t from, std::size_t to, std::size_t d, const ColumnNotes &notes) {
    using namespace simd;
    const ChunkLayout at{d};
    double rows[kBatchRows];
    for (std::size_t b = 0; b < kBatchRows; ++b)
        rows[b] = notes.rows[b];
    for (std::size_t j = 0; j < d; ++j) {
        double *const least = pack + at.least(j) * kChunkStride, *const least_row = pack + at.least_row(j) * kChunkStride;
        const double *const band = pack + at.band() * kChunkStride;
        const double *total[kBatchRows];
        for (std::size_t b = 0; b < kBatchRows; ++b)
            total[b] = pack + at.total(b, j) * kChunkStride;
        const double scale = static_cast<double>(j + 1);
        for_each_width(to - from, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            const std::size_t x = from + i;
            V t[kBatchRows];
            for (std::size_t b = 0; b < kBatchRows; ++b)
                t[b] = load<V>(total[b] + x);
            const V before = load<V>(least + x), reach = mul(load<V>(band + x), broadcast<V>(scale));
            // Mostly no total comes within the band of the column's least,
            // and then nothing changes.
            V lowest = t[0];
            for (std::size_t b = 1; b < kBatchRows; ++b)
                lowest = better_min(lowest, t[b]);
            if (!any(less_equal(lowest, add(before, reach))))
                return;
            V low = before, second = broadcast<V>(kInfinity), held = load<V>(least_row + x);
            for (std::size_t b = 0; b < kBatchRows; ++b) {
                held = select(less(t[b], low), broadcast<V>(rows[b]), held);
                second = better_min(second, better_max(low, t[b]));
                low = better_min(low, t[b]);
            }
            if (any(less_equal(second, add(low, reach))))
                notes.near(x, std::is_same_v<V, double> ? 1 : kWide, j);
            store(least + x, low);
            store(least_row + x, held);
        });
    }
}

}  // namespace VELORIN_ISA_NS
