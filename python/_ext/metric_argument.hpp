// The distance a call asks for, from its `normalize` and `p` arguments.
#pragma once

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "rules/metric.hpp"

namespace velorin_module {

inline std::string shortest(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// p is the exponent of raw Minkowski distances: at least 1 (below 1 the sum
// is no distance: it breaks the triangle inequality) and finite. The
// z-normalized distance is Euclidean by definition, so there p must be 2.
inline velorin_rules::Metric metric_argument(bool normalize, double p) {
    if (!(p >= 1.0) || !std::isfinite(p))
        throw std::invalid_argument("p must be a finite number of at least 1, got " + shortest(p));
    if (normalize && p != 2.0)
        throw std::invalid_argument("p applies to raw distances only (normalize=False); z-normalized distances are "
                                    "Euclidean");
    return {normalize, p};
}

}  // namespace velorin_module
