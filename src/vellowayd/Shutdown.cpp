#include "Shutdown.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace velloway::daemon {

ShutdownGuard::ShutdownGuard(const sigset_t& signals, std::chrono::milliseconds limit) {
    std::thread([state = state_, signals, deadline = std::chrono::steady_clock::now() + limit] {
        watch(state, signals, deadline);
    }).detach();
}

void ShutdownGuard::watch(const std::shared_ptr<State>& state, sigset_t signals,
                          std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            tell("vellowayd: " + std::string(state->step.load()) +
                 " did not end in time; ending without it");
            ::_exit(state->goodbyesSent ? 0 : 1);
        }
        const timespec wait{.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000),
                            .tv_nsec = static_cast<long>(left.count() % 1'000'000'000)};
        const int signal = ::sigtimedwait(&signals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) {
            tell("vellowayd: asked again to stop; ending at once");
            ::_exit(128 + signal);
        }
    }
}

// One short line to standard error, unless that would block: a reader who stopped reading must
// not keep the program alive.
void ShutdownGuard::tell(const std::string& line) {
    pollfd error{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    if (::poll(&error, 1, 0) == 1 && (error.revents & POLLOUT) != 0) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    }
}

} // namespace velloway::daemon
