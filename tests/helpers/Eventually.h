#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velloway::test {

// Waits until `done` holds, polling; false after a generous limit, so a hang fails the
// test instead of blocking the run. Never a measure of speed.
inline bool eventually(const std::function<bool()>& done, double limitSeconds = 20) {
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(limitSeconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace velloway::test
