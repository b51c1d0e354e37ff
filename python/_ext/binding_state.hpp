// The extension module's own initialised flag and the guard built on it.
//
// The flag is a static of the shared object, not module state: every module
// object created from this shared object sees the same flag. It is only
// touched with the interpreter lock held, which serialises every access.
#pragma once

namespace velorin_module {

// Initialises the backend, then sets the flag.
void initialize();
// Finalizes the backend, then clears the flag.
void finalize();
// Throws "velorin not initialized. Call initialize() first." while the flag is clear.
void require_initialized();
// Run when the module's clean-up capsule is destroyed: finalizes the backend
// if the module is still initialised. Never throws.
void cleanup() noexcept;

}  // namespace velorin_module
