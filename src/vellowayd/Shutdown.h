#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace velloway::daemon {

// Makes sure the program ends once asked to stop. From the first SIGINT or SIGTERM on, a
// thread of its own waits: a second SIGINT or SIGTERM ends the program at once (status 128 +
// the signal), and a shutdown still running after `limit` (a MIDI or DNS-SD server that stopped
// answering, a name lookup that never returns, standard output nobody reads) is cut short
// with a line on standard error naming the step that hung: status 0 when every peer was sent
// its goodbye by then, 1 when not. The kernel releases what the cut steps held.
class ShutdownGuard {
public:
    ShutdownGuard(const sigset_t& signals, std::chrono::milliseconds limit);

    ShutdownGuard(const ShutdownGuard&) = delete;
    ShutdownGuard& operator=(const ShutdownGuard&) = delete;

    // The step the shutdown is in, for the line if it hangs: a text that lives for good.
    void reached(const char* step) { state_->step = step; }
    void goodbyesSent() { state_->goodbyesSent = true; }

private:
    // Shared with the thread, which is never joined.
    struct State {
        std::atomic<const char*> step{"stopping"};
        std::atomic<bool> goodbyesSent{false};
    };
    static void watch(const std::shared_ptr<State>& state, sigset_t signals,
                      std::chrono::steady_clock::time_point deadline);
    static void tell(const std::string& line);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velloway::daemon
