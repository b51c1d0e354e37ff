/*
 * Pins down how the backend moves between uninitialised and initialised, what its device and
 * stream queries answer, and how long its microsecond sleep takes. Misuse is checked through one
 * helper that turns a thrown error into its text. The initialised state is shared by the whole
 * process, so both tests that change it leave it finalized, which lets them run in either order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "velorin.hpp"

namespace {

// Returns a marker text when nothing is thrown, so a missing error shows up as a plain string
// mismatch. Exceptions of other types pass through and fail the test.
template <typename F>
std::string runtime_error_of(F &&call) {
    try {
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(BackendLifecycle, FollowsTheStateTable) {
    EXPECT_EQ(runtime_error_of(velorin::finalize), "velorin not initialized.");
    velorin::initialize();
    EXPECT_EQ(runtime_error_of(velorin::initialize),
              "velorin already initialized. Call finalize() first.");
    velorin::finalize();  // still initialised after the refused call
    EXPECT_EQ(runtime_error_of(velorin::finalize), "velorin not initialized.");
    for (int cycle = 0; cycle < 3; ++cycle) {
        velorin::initialize();
        velorin::finalize();
    }
}

TEST(BackendDevices, AreTheSameInEveryState) {
    // State 0 runs before initialize, state 1 while initialised and state 2 after finalize.
    for (int state = 0; state < 3; ++state) {
        EXPECT_EQ(velorin::get_device_count(), 1);
        EXPECT_EQ(velorin::get_current_device(), 0);
        EXPECT_NO_THROW(velorin::use_device(0));
        EXPECT_EQ(velorin::get_current_device(), 0);
        for (int device : {1, -1, 3}) {
            EXPECT_EQ(runtime_error_of([&] { velorin::use_device(device); }),
                      "CPU backend only supports device 0.");
        }
        // The standard lets hardware_concurrency return 0 when the count is unknown; one stream is
        // expected then.
        const unsigned hw = std::thread::hardware_concurrency();
        EXPECT_EQ(velorin::get_stream_count(), hw == 0 ? 1 : static_cast<int>(hw));
        if (state == 0) velorin::initialize();
        if (state == 1) velorin::finalize();
    }
}

TEST(BackendSleep, SleepsAtLeastTheTimeAskedAndKeepsLow32Bits) {
    using clock = std::chrono::steady_clock;
    auto elapsed_us = [](unsigned long us, int stream) {
        const auto start = clock::now();
        velorin::sleep_us(us, stream);
        return std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start).count();
    };
    EXPECT_GE(elapsed_us(2000, 5), 2000);
    // 2^32 + 5 keeps its low 32 bits: a few microseconds, not 71 minutes.
    EXPECT_LT(elapsed_us((1UL << 32) + 5, -1), 1'000'000);
    EXPECT_LT(elapsed_us(0, 7), 1'000'000);
}
