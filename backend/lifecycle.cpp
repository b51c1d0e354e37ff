#include "velorin.hpp"

#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace velorin {
namespace {

// The only state the backend keeps. Callers serialise initialize/finalize
// (the Python module does so under the interpreter lock).
bool backend_initialized = false;

}  // namespace

void initialize() {
    if (backend_initialized)
        throw std::runtime_error("velorin already initialized. Call finalize() first.");
    backend_initialized = true;
}

void finalize() {
    if (!backend_initialized)
        throw std::runtime_error("velorin not initialized.");
    backend_initialized = false;
}

int get_device_count() { return 1; }

void use_device(int device) {
    if (device != 0)
        throw std::runtime_error("CPU backend only supports device 0.");
}

int get_current_device() { return 0; }

int get_stream_count() {
    const unsigned int threads = std::thread::hardware_concurrency();
    return threads == 0 ? 1 : static_cast<int>(threads);
}

void sleep_us(unsigned long microseconds, int /*stream*/) {
    // An interrupted sleep is not an error for a benchmarking aid.
    (void)::usleep(static_cast<useconds_t>(microseconds));
}

}  // namespace velorin
