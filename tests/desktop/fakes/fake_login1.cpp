// Stands in for systemd-logind on a private system bus: owns org.freedesktop.login1 and serves
// /org/freedesktop/login1 with the parts of org.freedesktop.login1.Manager that a program
// delaying sleep uses: Inhibit(what, who, why, mode) -> h, the PrepareForSleep(b) signal and
// the properties PreparingForSleep, InhibitDelayMaxUSec, BlockInhibited and DelayInhibited.
// Inhibit checks its arguments as logind does and refuses with InvalidArgs.
//
// Usage: fake_login1 [--delay-limit SECONDS]   (the limit defaults to 5, as logind's)
//
// Signals: SIGUSR1 emits PrepareForSleep(true) and, like logind, waits until every delay
// inhibitor for sleep is released or the limit passes before it "sleeps"; SIGUSR2 emits
// PrepareForSleep(false).
//
// Standard output, one line per event, flushed:
//   ready
//   inhibit taken: what=<what> mode=<mode> who=<who> why=<why>
//   inhibit refused: <reason>
//   inhibitor released: what=<what> mode=<mode> who=<who>
//   prepare for sleep                       PrepareForSleep(true) was emitted
//   delay limit passed with <n> inhibitors held
//   sleeping
//   woke                                    PrepareForSleep(false) was emitted
#include "FakeProgram.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

using velloway::test::say;

namespace {

const QStringList knownLocks = {
    QStringLiteral("shutdown"),
    QStringLiteral("sleep"),
    QStringLiteral("idle"),
    QStringLiteral("handle-power-key"),
    QStringLiteral("handle-suspend-key"),
    QStringLiteral("handle-hibernate-key"),
    QStringLiteral("handle-lid-switch"),
    QStringLiteral("handle-reboot-key"),
};

struct Inhibitor {
    QStringList what;
    QString who;
    QString mode;
    int readEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
    Q_PROPERTY(bool PreparingForSleep READ preparingForSleep)
    Q_PROPERTY(qulonglong InhibitDelayMaxUSec READ inhibitDelayMaxUSec)
    Q_PROPERTY(QString BlockInhibited READ blockInhibited)
    Q_PROPERTY(QString DelayInhibited READ delayInhibited)

public:
    explicit Manager(int delayLimitSeconds) : delayLimitSeconds_(delayLimitSeconds) {
        delayLimit_.setSingleShot(true);
        delayLimit_.setInterval(delayLimitSeconds * 1000);
        connect(&delayLimit_, &QTimer::timeout, this, [this] {
            say(QStringLiteral("delay limit passed with %1 inhibitors held")
                    .arg(sleepDelayCount()));
            sleep();
        });
    }

    bool preparingForSleep() const { return preparing_; }
    qulonglong inhibitDelayMaxUSec() const {
        return static_cast<qulonglong>(delayLimitSeconds_) * 1000000;
    }
    QString blockInhibited() const { return inhibitedLocks(QStringLiteral("block")); }
    QString delayInhibited() const { return inhibitedLocks(QStringLiteral("delay")); }

    void prepareForSleep() {
        if (preparing_) {
            return;
        }
        preparing_ = true;
        asleep_ = false;
        emit PrepareForSleep(true);
        say(QStringLiteral("prepare for sleep"));
        if (sleepDelayCount() == 0) {
            sleep();
        } else {
            delayLimit_.start();
        }
    }

    void wake() {
        delayLimit_.stop();
        preparing_ = false;
        asleep_ = false;
        emit PrepareForSleep(false);
        say(QStringLiteral("woke"));
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        const QStringList locks = what.split(QLatin1Char(':'));
        QString problem;
        if (mode != QLatin1String("block") && mode != QLatin1String("delay")) {
            problem = QStringLiteral("Unknown mode %1").arg(mode);
        } else if (what.isEmpty()) {
            problem = QStringLiteral("No lock given");
        }
        for (const QString& lock : locks) {
            if (problem.isEmpty() && !knownLocks.contains(lock)) {
                problem = QStringLiteral("Unknown lock in %1").arg(what);
            }
            if (problem.isEmpty() && mode == QLatin1String("delay") &&
                lock != QLatin1String("sleep") && lock != QLatin1String("shutdown")) {
                problem = QStringLiteral("Delay inhibitors only supported for shutdown and sleep");
            }
        }
        if (!problem.isEmpty()) {
            say(QStringLiteral("inhibit refused: ") + problem);
            sendErrorReply(QDBusError::InvalidArgs, problem);
            return {};
        }

        // The caller gets the write end; when every copy of it is closed, the read end sees
        // the end of the file and the inhibitor is gone, as with logind's FIFO.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("couldn't make a pipe"));
            return {};
        }
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);

        auto inhibitor = std::make_unique<Inhibitor>();
        inhibitor->what = locks;
        inhibitor->who = who;
        inhibitor->mode = mode;
        inhibitor->readEnd = ends[0];
        inhibitor->notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        Inhibitor* watched = inhibitor.get();
        connect(watched->notifier.get(), &QSocketNotifier::activated, this,
                [this, watched] { drain(watched); });
        inhibitors_.push_back(std::move(inhibitor));
        say(QStringLiteral("inhibit taken: what=%1 mode=%2 who=%3 why=%4")
                .arg(what, mode, who, why));
        return handed;
    }

signals:
    void PrepareForSleep(bool start);

private:
    // Reads what the holder wrote, if anything; the end of the file releases the inhibitor.
    void drain(Inhibitor* inhibitor) {
        char buffer[256];
        const ssize_t count = ::read(inhibitor->readEnd, buffer, sizeof buffer);
        if (count > 0 || (count < 0 && errno == EAGAIN)) {
            return;
        }
        say(QStringLiteral("inhibitor released: what=%1 mode=%2 who=%3")
                .arg(inhibitor->what.join(QLatin1Char(':')), inhibitor->mode, inhibitor->who));
        inhibitor->notifier.reset();
        ::close(inhibitor->readEnd);
        std::erase_if(inhibitors_,
                      [inhibitor](const auto& held) { return held.get() == inhibitor; });
        if (preparing_ && !asleep_ && sleepDelayCount() == 0) {
            delayLimit_.stop();
            sleep();
        }
    }

    void sleep() {
        asleep_ = true;
        say(QStringLiteral("sleeping"));
    }

    int sleepDelayCount() const {
        int count = 0;
        for (const auto& inhibitor : inhibitors_) {
            if (inhibitor->mode == QLatin1String("delay") &&
                inhibitor->what.contains(QLatin1String("sleep"))) {
                ++count;
            }
        }
        return count;
    }

    QString inhibitedLocks(const QString& mode) const {
        QStringList locks;
        for (const auto& inhibitor : inhibitors_) {
            if (inhibitor->mode == mode) {
                for (const QString& lock : inhibitor->what) {
                    if (!locks.contains(lock)) {
                        locks.append(lock);
                    }
                }
            }
        }
        return locks.join(QLatin1Char(':'));
    }

    int delayLimitSeconds_;
    std::vector<std::unique_ptr<Inhibitor>> inhibitors_;
    QTimer delayLimit_;
    bool preparing_ = false;
    bool asleep_ = false;
};

} // namespace

int main(int argc, char** argv) {
    velloway::test::SignalNotifier signalNotifier({SIGUSR1, SIGUSR2, SIGTERM, SIGINT});
    QCoreApplication application(argc, argv);

    int delayLimitSeconds = 5;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--delay-limit")) {
        delayLimitSeconds = arguments.at(2).toInt();
    } else if (arguments.size() != 1) {
        std::fputs("usage: fake_login1 [--delay-limit SECONDS]\n", stderr);
        return 2;
    }

    Manager manager(delayLimitSeconds);
    signalNotifier.onSignal(&application, [&manager](int number) {
        if (number == SIGUSR1) {
            manager.prepareForSleep();
        } else if (number == SIGUSR2) {
            manager.wake();
        } else {
            QCoreApplication::quit();
        }
    });

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_login1: no system bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_login1: couldn't serve org.freedesktop.login1: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "fake_login1.moc"
