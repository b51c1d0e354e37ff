// A flag that asks running tiles to stop (set from another thread, read by
// the tile kernels between bands of rows), so that a join on several threads
// ends promptly on Ctrl-C.
#pragma once

#include <atomic>

namespace velorin_module {

struct StopFlag {
    std::atomic<bool> stopped{false};
};

}  // namespace velorin_module
