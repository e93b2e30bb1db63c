#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velloway::test {

// Signals read from a descriptor on the event loop instead of delivered by interrupting the
// program. Make it first thing in main, before anything starts a thread (the D-Bus
// connection does), so that every thread has the signals blocked.
class SignalNotifier {
public:
    explicit SignalNotifier(std::initializer_list<int> numbers) {
        sigset_t set;
        sigemptyset(&set);
        for (const int number : numbers) {
            sigaddset(&set, number);
        }
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        descriptor_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (descriptor_ < 0) {
            std::perror("signalfd");
            std::exit(1);
        }
    }

    // Calls `handle` with each signal's number; needs the application object.
    void onSignal(QObject* context, std::function<void(int)> handle) {
        auto* notifier = new QSocketNotifier(descriptor_, QSocketNotifier::Read, context);
        QObject::connect(notifier, &QSocketNotifier::activated, context,
                         [descriptor = descriptor_, handle = std::move(handle)] {
                             signalfd_siginfo info{};
                             while (::read(descriptor, &info, sizeof info) == sizeof info) {
                                 handle(static_cast<int>(info.ssi_signo));
                             }
                         });
    }

private:
    int descriptor_ = -1;
};

// Writes one line to standard output at once, so a test reading it sees whole lines.
inline void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

} // namespace velloway::test
