// Which distance a join measures: the z-normalized Euclidean distance, or a
// raw Minkowski distance (sum |x_t - y_t|^p)^(1/p) with p >= 1; p = 2 is the
// raw Euclidean distance, p = 1 the Manhattan distance. Data only: the
// arithmetic of each choice lives with the kernels of each instruction set
// (rules/minkowski.hpp), so no floating-point code is shared by name between
// builds with different instructions.
#pragma once

namespace velorin_rules {

struct Metric {
    bool normalize = true;
    double p = 2.0;  // read only when !normalize

    // A bare bool is the Euclidean choice the joins had before p existed.
    constexpr Metric(bool normalize_ = true, double p_ = 2.0) : normalize(normalize_), p(p_) {}  // NOLINT
};

}  // namespace velorin_rules
