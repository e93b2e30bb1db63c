#include "bridge/TerminationSignals.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velloway {

namespace {

constexpr std::array handledSignals{SIGTERM, SIGINT, SIGHUP};
int wakePipe[2] = {-1, -1};

// A signal handler may only do async-signal-safe work: it writes one byte to the pipe.
void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> handler, QObject* parent)
    : QObject(parent), onSignal_(std::move(handler)) {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(wakePipe[0], &byte, 1) == 1) {
        }
        onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals) {
        sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // A signal taken over since (by the ShutdownGuard of a quitting application) stays so.
    for (const int number : handledSignals) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == onSignal) {
            std::signal(number, SIG_DFL);
        }
    }
    delete notifier_;
    for (int& end : wakePipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

} // namespace velloway
