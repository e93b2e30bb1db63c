#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <functional>

namespace velloway {

// Sleep and wake from systemd-logind on the system bus. It holds a delay inhibitor, so the
// system waits for `willSleep` to finish before sleeping; the inhibitor is released after it
// and taken again on waking, before `didWake`.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    SleepWatcher(std::function<void()> willSleep, std::function<void()> didWake,
                 QObject* parent = nullptr);

    // Subscribes and takes the inhibitor; false, after one line on standard error, when
    // there is no system bus or no logind: the application then runs without sleep handling.
    bool start();
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

private slots:
    void prepareForSleep(bool sleeping);

private:
    void takeInhibitor();

    std::function<void()> willSleep_;
    std::function<void()> didWake_;
    QDBusUnixFileDescriptor inhibitor_;
};

} // namespace velloway
