#include "binding_state.hpp"

#include <stdexcept>

#include "velorin.hpp"

namespace velorin_module {
namespace {

bool binding_initialized = false;

}  // namespace

void initialize() {
    if (binding_initialized)
        throw std::runtime_error("velorin already initialized. Call finalize() first.");
    velorin::initialize();
    binding_initialized = true;
}

void finalize() {
    if (!binding_initialized)
        throw std::runtime_error("velorin not initialized.");
    velorin::finalize();
    binding_initialized = false;
}

void require_initialized() {
    if (!binding_initialized)
        throw std::runtime_error("velorin not initialized. Call initialize() first.");
}

void cleanup() noexcept {
    if (!binding_initialized)
        return;
    try {
        velorin::finalize();
    } catch (...) {
        // Native code finalized the backend behind the module's back; the
        // backend is uninitialised either way, and a capsule destructor must
        // not throw.
    }
    binding_initialized = false;
}

}  // namespace velorin_module
