// The multidimensional self-join: for every window k and every number of
// dimensions j + 1, the partner l whose j + 1 best per-dimension distances
// have the least mean.
//
// Column chunks of a block of rows, each row of the block over the chunk in
// turn: every dimension's value of a pair is carried along its diagonal by
// the tiles' recurrences (tile_metrics.hpp), in one slot per diagonal that
// the block's rows update in place, so a chunk's slots stay in the first
// cache levels while the block passes over it. Diagonals start from direct
// values where the tiles start them (the block's first row, column 0, a quiet
// stretch in rows or columns). The per-dimension distances of a column are
// sorted across dimensions in the vector lanes (one lane a column: a
// network of min and max over d vectors), their running sums give every
// level's mean at once, and each level keeps its least over the admissible
// columns. The package runs the walk that visits each pair right of a row's
// zone once and counts it for both windows (a pair's distances are the same
// either way round): half the pairs, for a second least per column (kept
// with the row that gave it), merged over blocks by the package. Most rows
// take the fused pass, which does all of a pair's work in registers with the
// chunk's column data packed behind one pointer; rows that rules decide, or
// that start their diagonals afresh, take passes over arrays.
//
// Carried values hold a little rounding that depends on where their
// diagonal started, so they only shortlist: every column whose carried mean
// lies within a band of the level's least (the band bounds the rounding of
// any one distance, which bounds that of a mean of sorted distances) is
// scored again from the windows themselves, and the least exact mean wins,
// ties to the smaller column. So a result depends on the windows alone, not
// on blocks, threads or workers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "memory/scratch_allocator.hpp"
#include "multi/multi_chunk.hpp"
#include "multi/multi_keys.hpp"
#include "rules/pair_distance.hpp"
#include "rules/tile_metrics.hpp"
#include "rules/window_series.hpp"
#include "simd/simd.hpp"
#include "walks/join_common.hpp"
#include "walks/row_stretch.hpp"
#include "walks/window_shapes.hpp"

namespace VELORIN_ISA_NS {
namespace {

// The arguments of one walk: rows r0 .. r1-1 of the join of d dimensions
// (T, stats and kind as window_statistics gives them, one dimension after the
// other). Whole rows (every column outside the zone) into P, I; or, `upper`,
// only the pairs right of each row's zone, each credited to its row (P, I)
// and to its column (col_P, col_I: the columns from min(r0 + e + 1, L) on),
// for the package to merge over blocks.
struct MultiArgs {
    const double *T, *stats;
    const std::uint8_t *kind;
    const double *unscale;
    std::size_t d, n, m;
    velorin_rules::Metric metric;
    bool discords;
    std::size_t include, r0, r1;
    bool upper;
    double *P;
    std::int64_t *I;
    double *col_P;
    std::int64_t *col_I;
    const std::atomic<bool> *stop;
    std::size_t zone;  // the zone's half-width (kDefaultZone: ceil(m / 4))
};

// One walk, in the steps its sections name: the dimensions and their bands
// (prepare_dimensions, window_band), the shortlists (score_candidates,
// prune), the chunk's pack (fill_pack, keep_least), a row by the general
// passes or the fused one (carry_row, general_row, fused_row), the columns'
// credit (credit_columns), the row's candidates (note_row) and the walk over
// chunks and rows (run).
class MultiWalk {
public:
    explicit MultiWalk(const MultiArgs &a)
        : a_(a), normalize_(a.metric.normalize), L_(a.n - a.m + 1), rows_(a.r1 - a.r0),
          e_(std::min(velorin_rules::zone_or_default(a.zone, a.m), L_)),
          first_col_(a.upper ? velorin_rules::first_column_beyond(a.r0, e_, L_) : 0),
          col_slots_(a.upper ? L_ - first_col_ : 0), include_(std::min(a.include, a.d)),
          two_m_(2.0 * static_cast<double>(a.m)), sqrt_m_(std::sqrt(static_cast<double>(a.m))),
          sign_(a.discords ? -1.0 : 1.0), layout_{a.d},
          shortlist_{{}, a.P, a.col_P, a.I, a.col_I, nullptr, nullptr, rows_, col_slots_} {}

    void run();

private:
    static constexpr std::size_t kPad = simd::kWide;
    static constexpr std::size_t kStride = kChunkStride;

    void prepare_dimensions();
    double window_band(std::size_t k) const;
    void prepare_bands();
    bool within_band(const MultiCandidate &c) const;
    void score_candidates();
    void score_slot(std::size_t from, std::size_t end);
    void prune();
    double *pack_row(std::size_t r) { return pack_.data() + r * kStride; }
    double *totals_of(std::size_t b) { return pack_.data() + layout_.total(b, 0) * kStride; }
    void fill_pack(std::size_t c0, std::size_t c1);
    void keep_least(std::size_t c0, std::size_t c1);
    double *cells_of(std::size_t j, std::size_t k) { return dims_[j].diagonals + (rows_ + a_.r0 - k); }
    bool starts_row(std::size_t j, std::size_t k) const { return k == a_.r0 || dims_[j].row_restarts[k - a_.r0] != 0; }
    void carry_row(std::size_t j, std::size_t k, std::size_t lo, std::size_t c1);
    void general_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, std::size_t zone_from,
                     std::size_t zone_to, double *totals, double *level_top);
    void credit_columns(std::size_t c0, std::size_t c1);
    void fused_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, double *totals);
    void note_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, const double *totals);
    void walk_chunk(std::size_t c0, std::size_t c1);

    const MultiArgs a_;
    const bool normalize_;
    const std::size_t L_, rows_, e_, first_col_, col_slots_, include_;
    const double two_m_, sqrt_m_, sign_;
    const ChunkLayout layout_;
    std::vector<Dimension> dims_;
    // The band of every row (and, with columns, column) window: how far a
    // carried mean can lie from the pair's own.
    ScratchVector<double> band_, col_band_;
    // Per row (and column) and level: the least carried total (mean times
    // count) so far, and the partners that came within the band of the least
    // of their time (see Shortlist). Slot u < rows: row r0 + u; slot
    // rows + c: column first_col + c.
    ScratchVector<double> least_, col_least_, col_row_;
    Shortlist shortlist_;
    // Scratch of the shortlists' scoring.
    ScratchVector<double> exact_, distance_;
    ScratchVector<std::int64_t> partners_;
    std::vector<MultiCandidate> by_slot_;  // the candidates grouped by slot (a counting sort: many pairs share a slot)
    ScratchVector<std::size_t> slot_start_;
    std::size_t score_at_ = 0, prune_at_ = 0;
    // The chunk's pack (ChunkLayout). Each row's totals go to the batch's
    // next totals, by either pass, where the row's candidates are found and
    // the columns take them (credit_batch).
    ScratchVector<double> pack_, sums_;
    std::size_t batch_ = 0;  // rows in the batch
    double batch_rows_[kBatchRows] = {};
    std::size_t batch_lo_[kBatchRows] = {};  // each row's first column
    ScratchVector<double> top_, part_top_;
};

void MultiWalk::prepare_dimensions() {
    const std::size_t d = a_.d, n = a_.n, m = a_.m, L = L_, rows = rows_;
    dims_ = std::vector<Dimension>(d);
    for (std::size_t j = 0; j < d; ++j) {
        Dimension &D = dims_[j];
        D.S = series_of(a_.T + j * n, a_.stats + j * 5 * L, a_.kind + j * L, n, m);
        D.unscale = normalize_ ? 1.0 : a_.unscale[j];
        D.inv.assign(L + kPad, 0.0);
        D.ruled.assign(L + kPad, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t l = 0; l < L; ++l) {
            if (D.S.kind[l] == kWindowOrdinary && D.S.m2[l] > 0.0)
                D.inv[l] = 1.0 / std::sqrt(D.S.m2[l]);
            if (D.S.kind[l] == kWindowGap)
                D.ruled[l] = kInfinity;
            else if (normalize_ && D.S.kind[l] == kWindowConstant)
                D.ruled[l] = sort_key(sqrt_m_, a_.discords);
            if (D.S.kind[l] != kWindowGap) {
                D.m2_max = std::max(D.m2_max, D.S.m2[l]);
                D.mean_min = std::min(D.mean_min, D.S.mean[l]);
                D.mean_max = std::max(D.mean_max, D.S.mean[l]);
            }
        }
        D.ruled_before.assign(L + 1, 0);
        for (std::size_t l = 0; l < L; ++l)
            D.ruled_before[l + 1] = D.ruled_before[l] + (D.ruled[l] == D.ruled[l] ? 1 : 0);
        D.column_cuts = restart_offsets(D.S, a_.metric, 0, L);
        D.row_restarts.assign(rows, 0);
        for (std::size_t cut : restart_offsets(D.S, a_.metric, a_.r0, rows))
            if (cut < rows)
                D.row_restarts[cut] = 1;
        // Large scratch buffers start on page boundaries, so without a skew
        // every dimension's cell of a pair would share its low twelve address
        // bits with the others': the fused pass stores one dimension's cell
        // and then loads the next one's, which the core takes for a possible
        // dependence and waits on (about a tenth of the pass at d = 4). A
        // different offset per dimension, 512 bytes apart, keeps them apart.
        const std::size_t skew = (64 * j) % 512;
        D.diagonal_store = ScratchVector<double>(L + rows + kPad + skew);
        D.diagonals = D.diagonal_store.data() + skew;
        D.shapes.emplace(D.S.T, D.S.kind, L, m, a_.metric);
    }
}

// The band of a window: how far a carried distance can be from the
// pair's own. z: a correlation holds far less than 1e-10 of rounding,
// which moves sqrt(2m (1 - c)) by at most sqrt(2m 1e-10); raw: a sum of
// terms holds far less than 1e-10 of its pair's scale, which moves its
// p-th root by at most the root of that (roots are subadditive). A mean
// of sorted distances moves by no more than its distances do.
double MultiWalk::window_band(std::size_t k) const {
    double band = 0.0;
    for (const Dimension &D : dims_) {
        // The carried distance is taken in single precision: 2^-23 of
        // 2 sqrt(m) or more covers its rounding twice over.
        double b = std::sqrt(two_m_ * 1e-10) + 2.0 * sqrt_m_ * 0x1p-23;
        if (!normalize_) {
            const double gap = std::max(std::fabs(D.S.mean[k] - D.mean_min), std::fabs(D.S.mean[k] - D.mean_max));
            const double md = static_cast<double>(a_.m), p = a_.metric.p;
            b = root_of_sum(1e-10 * power_scale(D.S.m2[k] + D.m2_max + md * gap * gap, p, md), p) * D.unscale;
        }
        band = std::max(band, b);
    }
    return band;
}

void MultiWalk::prepare_bands() {
    band_.assign(rows_, 0.0);
    col_band_.assign(a_.upper ? L_ + kPad : 0, 0.0);
    for (std::size_t k = a_.r0; k < a_.r1; ++k)
        band_[k - a_.r0] = window_band(k);
    for (std::size_t l = first_col_; l < first_col_ + col_slots_; ++l)
        col_band_[l] = window_band(l);
    shortlist_.band = band_.data();
    shortlist_.col_band = col_band_.data() + first_col_;
    least_.assign(rows_ * a_.d, kInfinity);
    col_least_.assign(a_.d * col_slots_ + kPad, std::numeric_limits<double>::max());
    col_row_.assign(a_.d * col_slots_ + kPad, -1.0);  // the row of each column's least (-1: none yet)
}

// Whether a candidate is still within the band of its slot's least (which
// only falls, so one that is not never will be again).
bool MultiWalk::within_band(const MultiCandidate &c) const {
    const bool is_row = c.slot < rows_;
    const std::size_t j = c.level;
    const double reach = (is_row ? band_[c.slot] : col_band_[first_col_ + (c.slot - rows_)]) * static_cast<double>(j + 1);
    const double settled = is_row ? least_[c.slot * a_.d + j] : col_least_[j * col_slots_ + (c.slot - rows_)];
    return c.total <= settled + reach;
}

// The shortlists: candidates are scored from the windows (every one
// within the band of its level's final least is; scoring more changes
// nothing, since none outside the band can beat the least's pair), into
// P and I as they go: the least exact mean wins, ties to the smaller
// partner. A slot's partners are scored together (their distance chains
// side by side), each pair once per slot. A pair's distances are
// symmetric in its windows to the bit (they take terms of differences), so
// it scores the same for its row and its column.
void MultiWalk::score_candidates() {
    std::vector<MultiCandidate> &candidates = shortlist_.candidates;
    slot_start_.assign(rows_ + col_slots_ + 1, 0);
    for (const MultiCandidate &c : candidates)
        ++slot_start_[c.slot + 1];
    for (std::size_t u = 0; u < rows_ + col_slots_; ++u)
        slot_start_[u + 1] += slot_start_[u];
    by_slot_.resize(candidates.size());
    for (const MultiCandidate &c : candidates)
        by_slot_[slot_start_[c.slot]++] = c;
    candidates.swap(by_slot_);
    for (std::size_t from = 0; from < candidates.size();) {
        std::size_t to = from;
        while (to < candidates.size() && candidates[to].slot == candidates[from].slot)
            ++to;
        std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(from),
                  candidates.begin() + static_cast<std::ptrdiff_t>(to),
                  [](const MultiCandidate &x, const MultiCandidate &y) {
                      return x.partner != y.partner ? x.partner < y.partner : x.level < y.level;
                  });
        from = to;
    }
    for (std::size_t at = 0; at < candidates.size();) {
        std::size_t end = at;
        while (end < candidates.size() && candidates[end].slot == candidates[at].slot)
            ++end;
        score_slot(at, end);
        at = end;
    }
    candidates.clear();
}

// The candidates from .. end-1, all of one slot, sorted by partner and level.
void MultiWalk::score_slot(std::size_t from, std::size_t end) {
    const std::vector<MultiCandidate> &candidates = shortlist_.candidates;
    const std::size_t d = a_.d, rows = rows_, col_slots = col_slots_;
    const std::size_t slot = candidates[from].slot;
    const bool is_row = slot < rows;
    const std::size_t window = is_row ? a_.r0 + slot : first_col_ + (slot - rows);
    partners_.clear();
    for (std::size_t c = from; c < end; ++c)
        if (partners_.empty() || partners_.back() != static_cast<std::int64_t>(candidates[c].partner))
            partners_.push_back(static_cast<std::int64_t>(candidates[c].partner));
    const std::size_t count = partners_.size();
    distance_.resize(d * count);
    exact_.resize(d);
    for (std::size_t j = 0; j < d; ++j)
        dims_[j].shapes->distances(window, *dims_[j].shapes, partners_.data(), count, distance_.data() + j * count);
    std::size_t a = from;
    for (std::size_t at = 0; a < end; ++at) {  // at: the partner of candidates[a] among partners_
        const std::size_t partner = candidates[a].partner;
        for (std::size_t j = 0; j < d; ++j) {
            const Dimension &D = dims_[j];
            const std::uint8_t x = D.S.kind[window], y = D.S.kind[partner];
            if (x == kWindowGap || y == kWindowGap)
                exact_[j] = kInfinity;
            else if (normalize_ && (x == kWindowConstant || y == kWindowConstant))
                exact_[j] = sort_key(x == y ? 0.0 : sqrt_m_, a_.discords);  // exact already: no windows to read
            else
                exact_[j] = sort_key(distance_[j * count + at] * D.unscale, a_.discords);
        }
        std::sort(exact_.begin(), exact_.begin() + static_cast<std::ptrdiff_t>(include_));
        std::sort(exact_.begin() + static_cast<std::ptrdiff_t>(include_), exact_.end());
        double sum = 0.0;
        std::size_t level = 0;
        for (; a < end && candidates[a].partner == partner; ++a) {
            // The candidate's level: its mean of the level + 1 first keys.
            for (; level <= candidates[a].level; ++level)
                sum += exact_[level];
            const std::size_t j = candidates[a].level;
            const double mean = std::isinf(sum) ? kInfinity : (a_.discords ? -sum : sum) / static_cast<double>(j + 1);
            double &p = is_row ? a_.P[j * rows + slot] : a_.col_P[j * col_slots + (slot - rows)];
            std::int64_t &q = is_row ? a_.I[j * rows + slot] : a_.col_I[j * col_slots + (slot - rows)];
            if (mean < p || (mean == p && static_cast<std::int64_t>(partner) < q)) {
                p = mean;
                q = static_cast<std::int64_t>(partner);
            }
        }
    }
}

// A column meets its rows in order, and neighbouring rows score alike:
// its least falls in long runs of new records, each a candidate that a
// later one soon leaves behind. The list is pruned whenever it has
// doubled, so it never holds many more than the live candidates.
void MultiWalk::prune() {
    std::vector<MultiCandidate> &candidates = shortlist_.candidates;
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const MultiCandidate &c) { return !within_band(c) || shortlist_.beaten(c); }),
                     candidates.end());
    // Still long (many pairs within the band of each other): score them
    // now, which bounds the memory and lets later ones be dropped.
    if (candidates.size() > score_at_)
        score_candidates();
    prune_at_ = std::max(prune_at_, 2 * candidates.size());
}

void MultiWalk::fill_pack(std::size_t c0, std::size_t c1) {
    const std::size_t m = a_.m;
    for (std::size_t j = 0; j < a_.d; ++j) {
        const Dimension &D = dims_[j];
        const Series &S = D.S;
        double *col_a = pack_row(layout_.term(j, 0)), *col_b = pack_row(layout_.term(j, 1));
        double *inv = pack_row(layout_.term(j, 2)), *ruled = pack_row(layout_.term(j, 3));
        for (std::size_t l = c0; l < c1; ++l) {
            col_a[l - c0] = normalize_ ? S.df[l] : l > 0 ? S.T[l - 1] : 0.0;
            col_b[l - c0] = normalize_ ? S.dg[l] : S.T[l + m - 1];
            inv[l - c0] = D.inv[l];
            ruled[l - c0] = D.ruled[l];
        }
        if (a_.upper) {
            const std::size_t from = j * col_slots_ + (c0 - first_col_), to = from + (c1 - c0);
            std::copy(col_least_.data() + from, col_least_.data() + to, pack_row(layout_.least(j)));
            std::copy(col_row_.data() + from, col_row_.data() + to, pack_row(layout_.least_row(j)));
        }
    }
    if (a_.upper)
        std::copy(col_band_.data() + c0, col_band_.data() + c1, pack_row(layout_.band()));
}

void MultiWalk::keep_least(std::size_t c0, std::size_t c1) {
    for (std::size_t j = 0; j < a_.d; ++j) {
        const std::size_t to = j * col_slots_ + (c0 - first_col_);
        std::copy(pack_row(layout_.least(j)), pack_row(layout_.least(j)) + (c1 - c0), col_least_.data() + to);
        std::copy(pack_row(layout_.least_row(j)), pack_row(layout_.least_row(j)) + (c1 - c0), col_row_.data() + to);
    }
}

// Row k's values over columns lo .. c1-1 in dimension j, carried (or
// started) in place: cell[l] is the pair (k, l), in slot l - k + (rows +
// r0) of its diagonal.
void MultiWalk::carry_row(std::size_t j, std::size_t k, std::size_t lo, std::size_t c1) {
    const Series &S = dims_[j].S;
    const std::size_t m = a_.m;
    const velorin_rules::Metric &metric = a_.metric;
    double *cell = cells_of(j, k);
    if (starts_row(j, k)) {
        direct_starts(S, k, S, metric, m, lo, c1, cell + lo);
        return;
    }
    const double a = normalize_ ? S.df[k] : S.T[k - 1];
    const double b = normalize_ ? S.dg[k] : S.T[k + m - 1];
    const std::size_t from = std::max<std::size_t>(lo, 1);
    const RowStretch stretch{cell, normalize_ ? S.df : S.T - 1, normalize_ ? S.dg : S.T + m - 1,
                             nullptr, nullptr, nullptr, 0, nullptr, a, b, 1.0};
    with_step(metric, [&](auto step) { carry_stretch(step, stretch, from, c1); });
    if (lo == 0)
        cell[0] = pair_start(S, k, S, 0, metric, m);
    const auto &cuts = dims_[j].column_cuts;
    for (auto c = std::lower_bound(cuts.begin(), cuts.end(), from); c != cuts.end() && *c < c1; ++c)
        cell[*c] = pair_start(S, k, S, *c, metric, m);
}

// Row k over columns lo .. c1-1 by the general passes: carried, keys
// sorted, totals summed into `totals` (each level's least in level_top).
void MultiWalk::general_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, std::size_t zone_from,
                            std::size_t zone_to, double *totals, double *level_top) {
    for (std::size_t j = 0; j < a_.d; ++j)
        carry_row(j, k, lo, c1);
    const Cells view{dims_.data(), a_.d, k, rows_ + a_.r0, two_m_, sign_, a_.discords};
    double *keys = totals + (lo - c0);
    sorted_keys(view, lo, c1, include_, keys, kStride, sqrt_m_, a_.metric);
    level_totals(view, lo, c1, zone_from, zone_to, keys, kStride, sums_.data(), level_top);
}

// The batch's rows credited to the chunk's columns; the totals of rows
// left of a row's first column, and of slots no row took, are +inf.
void MultiWalk::credit_columns(std::size_t c0, std::size_t c1) {
    const std::size_t from = batch_lo_[0];
    for (std::size_t b = 0; b < kBatchRows; ++b) {
        if (b >= batch_)
            batch_rows_[b] = -1.0;
        const std::size_t first = b < batch_ ? batch_lo_[b] : c1;
        for (std::size_t j = 0; j < a_.d; ++j)
            std::fill(totals_of(b) + j * kStride + (from - c0), totals_of(b) + j * kStride + (first - c0), kInfinity);
    }
    const ColumnNotes notes{shortlist_, pack_.data(), a_.d, rows_ + (c0 - first_col_), batch_rows_};
    credit_batch(pack_.data(), from - c0, c1 - c0, a_.d, notes);
    batch_ = 0;
}

// A plain row (every dimension carried, no rule deciding its windows, no
// dimension forced first) of a walk that credits columns: the fused
// pass, which stops before a column where any dimension's diagonal
// restarts (column 0 and each dimension's column cuts), takes that
// column alone through the general passes, and goes on after it.
void MultiWalk::fused_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, double *totals) {
    using namespace simd;
    const std::size_t d = a_.d, m = a_.m;
    FusedRow row;
    std::size_t next[kFusedDimensions];  // each dimension's next cut at or after lo
    bool ruled = false;
    for (std::size_t j = 0; j < d; ++j) {
        const Dimension &D = dims_[j];
        const Series &S = D.S;
        row.cell[j] = cells_of(j, k) + c0;
        row.a[j] = normalize_ ? S.df[k] : S.T[k - 1];
        row.b[j] = normalize_ ? S.dg[k] : S.T[k + m - 1];
        row.weight[j] = two_m_ * D.inv[k];
        row.scale[j] = sign_ * D.unscale;
        ruled = ruled || D.ruled_before[c1] != D.ruled_before[lo];
        const auto c = std::lower_bound(D.column_cuts.begin(), D.column_cuts.end(), std::max<std::size_t>(lo, 1));
        next[j] = lo == 0 ? 0 : c != D.column_cuts.end() ? std::min(*c, c1) : c1;
    }
    Wide top_v[kFusedDimensions];
    for (std::size_t j = 0; j < d; ++j) {
        top_v[j] = broadcast<Wide>(kInfinity);
        top_[j] = kInfinity;
    }
    for (std::size_t at = lo;;) {
        const std::size_t cut = *std::min_element(next, next + d);
        if (at < cut)
            with_step(a_.metric, [&](auto step) {
                fused_stretch_of(step, d, pack_.data(), row, at - c0, cut - c0, two_m_, ruled, a_.discords, totals,
                                 top_v, top_.data());
            });
        if (cut >= c1)
            break;
        general_row(k, c0, cut, cut + 1, cut + 1, cut + 1, totals, part_top_.data());
        for (std::size_t j = 0; j < d; ++j) {
            top_[j] = std::min(top_[j], part_top_[j]);
            if (next[j] != cut)
                continue;
            const auto &cuts = dims_[j].column_cuts;
            const auto c = std::upper_bound(cuts.begin(), cuts.end(), cut);
            next[j] = c != cuts.end() ? std::min(*c, c1) : c1;
        }
        at = cut + 1;
    }
    for (std::size_t j = 0; j < d; ++j) {
        double lane[kWide];
        lanes(top_v[j], lane);
        for (std::size_t t = 0; t < kWide; ++t)
            top_[j] = better_min(lane[t], top_[j]);
    }
}

// Row k's totals over columns lo .. c1-1: each level's least so far, and
// the columns within its band as candidates.
void MultiWalk::note_row(std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, const double *totals) {
    using namespace simd;
    const std::size_t u = k - a_.r0, width = c1 - lo;
    for (std::size_t j = 0; j < a_.d; ++j) {
        const double *total = totals + j * kStride + (lo - c0);
        double &best = least_[u * a_.d + j];
        const double reach = band_[u] * static_cast<double>(j + 1);
        if (!(top_[j] <= best + reach))
            continue;
        best = std::min(best, top_[j]);
        const double limit = best + reach;
        for_each_width(width, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            int hits = movemask(less_equal(load<V>(total + i), broadcast<V>(limit)));
            for (std::size_t t = 0; hits; ++t, hits >>= 1)
                if (hits & 1)
                    shortlist_.add({static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(j), lo + i + t,
                                    total[i + t]});
        });
    }
}

// Every row of the block over the chunk c0 .. c1-1.
void MultiWalk::walk_chunk(std::size_t c0, std::size_t c1) {
    fill_pack(c0, c1);
    for (std::size_t k = a_.r0; k < a_.r1; ++k) {
        const std::size_t lo = a_.upper ? std::max(c0, k + e_ + 1) : c0;
        if (lo >= c1)
            break;  // (upper) later rows start further right still
        bool plain_row = a_.upper && include_ == 0 && a_.d <= kFusedDimensions;
        for (std::size_t j = 0; j < a_.d; ++j) {
            const std::uint8_t own = dims_[j].S.kind[k];
            plain_row = plain_row && !starts_row(j, k) && (own == kWindowOrdinary || (!normalize_ && own != kWindowGap));
        }
        // The zone's columns within the chunk: [zone_from, zone_to) (none right of it).
        const std::size_t zone_lo = k > e_ ? k - e_ : 0, zone_hi = k + e_ + 1;
        const std::size_t zone_from = a_.upper ? c1 : std::min(std::max(zone_lo, lo), c1);
        const std::size_t zone_to = a_.upper ? c1 : std::max(std::min(zone_hi, c1), zone_from);
        double *const totals = totals_of(batch_);
        if (plain_row)
            fused_row(k, c0, lo, c1, totals);
        else
            general_row(k, c0, lo, c1, zone_from, zone_to, totals, top_.data());
        note_row(k, c0, lo, c1, totals);
        if (a_.upper) {
            batch_rows_[batch_] = static_cast<double>(k);
            batch_lo_[batch_] = lo;
            if (++batch_ == kBatchRows)
                credit_columns(c0, c1);
        }
        if (shortlist_.candidates.size() > prune_at_)
            prune();
    }
    if (batch_ > 0)
        credit_columns(c0, c1);
    if (a_.upper)
        keep_least(c0, c1);
}

void MultiWalk::run() {
    const std::size_t d = a_.d;
    for (std::size_t i = 0; i < d * rows_; ++i) {
        a_.P[i] = kInfinity;
        a_.I[i] = -1;
    }
    for (std::size_t i = 0; i < d * col_slots_; ++i) {
        a_.col_P[i] = kInfinity;
        a_.col_I[i] = -1;
    }
    if (d == 0 || rows_ == 0 || (a_.upper && col_slots_ == 0))
        return;
    prepare_dimensions();
    prepare_bands();
    // About two live candidates per slot and level before the first pruning.
    score_at_ = std::max<std::size_t>(1 << 16, 2 * d * (rows_ + col_slots_));
    prune_at_ = score_at_;
    pack_.assign(layout_.rows() * kStride, 0.0);
    sums_.assign(kStride, 0.0);
    top_.assign(d, 0.0);
    part_top_.assign(d, 0.0);
    for (std::size_t c0 = first_col_; c0 < L_; c0 += kChunk) {
        if (a_.stop && a_.stop->load(std::memory_order_relaxed))
            return;
        walk_chunk(c0, std::min(c0 + kChunk, L_));
    }
    // Each column's least and its row join the candidates they stand for.
    for (std::size_t j = 0; j < d; ++j)
        for (std::size_t c = 0; c < col_slots_; ++c)
            if (col_row_[j * col_slots_ + c] >= 0.0)
                shortlist_.candidates.push_back({static_cast<std::uint32_t>(rows_ + c), static_cast<std::uint32_t>(j),
                                                 static_cast<std::size_t>(col_row_[j * col_slots_ + c]),
                                                 col_least_[j * col_slots_ + c]});
    prune();
    score_candidates();
}

}  // namespace

void multi_selfjoin_rows(const double *T, const double *stats, const std::uint8_t *kind,
                         const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                         velorin_rules::Metric metric, bool discords, std::size_t include, std::size_t r0,
                         std::size_t r1, double *P, std::int64_t *I, const std::atomic<bool> *stop,
                         std::size_t zone) {
    MultiWalk({T, stats, kind, unscale, d, n, m, metric, discords, include, r0, r1, false, P, I, nullptr, nullptr,
               stop, zone}).run();
}

void multi_selfjoin_upper(const double *T, const double *stats, const std::uint8_t *kind,
                          const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                          velorin_rules::Metric metric, bool discords, std::size_t include, std::size_t r0,
                          std::size_t r1, double *row_P, std::int64_t *row_I, double *col_P, std::int64_t *col_I,
                          const std::atomic<bool> *stop, std::size_t zone) {
    MultiWalk({T, stats, kind, unscale, d, n, m, metric, discords, include, r0, r1, true, row_P, row_I, col_P, col_I,
               stop, zone}).run();
}

}  // namespace VELORIN_ISA_NS
