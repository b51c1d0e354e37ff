// A self-join's exclusion zone as Python gives it: -1 for the default one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "rules/exclusion.hpp"

namespace velorin_module {

inline std::size_t zone_argument(std::int64_t zone) {
    if (zone < -1)
        throw std::invalid_argument("zone must be -1 (the default) or at least 0, got " + std::to_string(zone));
    return zone < 0 ? velorin_rules::kDefaultZone : static_cast<std::size_t>(zone);
}

}  // namespace velorin_module
