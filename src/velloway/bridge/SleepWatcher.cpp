#include "bridge/SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <iostream>

namespace velloway {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

void sayNoSleepHandling(const QString& why) {
    std::cerr << "Velloway: " << why.toStdString()
              << "; sessions are not told when the computer sleeps" << std::endl;
}

} // namespace

SleepWatcher::SleepWatcher(std::function<void()> willSleep, std::function<void()> didWake,
                           QObject* parent)
    : QObject(parent), willSleep_(std::move(willSleep)), didWake_(std::move(didWake)) {}

bool SleepWatcher::start() {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        sayNoSleepHandling(QStringLiteral("no system bus"));
        return false;
    }
    const QDBusReply<bool> present = bus.interface()->isServiceRegistered(service);
    if (!present.isValid() || !present.value()) {
        const QDBusReply<void> started = bus.interface()->startService(service);
        if (!started.isValid()) {
            sayNoSleepHandling(QStringLiteral("systemd-logind is not available"));
            return false;
        }
    }
    bus.connect(service, path, managerInterface, QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));
    takeInhibitor();
    return true;
}

void SleepWatcher::takeInhibitor() {
    auto call =
        QDBusMessage::createMethodCall(service, path, managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Velloway")
         << QStringLiteral("Saying goodbye to network MIDI peers") << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call);
    if (reply.isValid()) {
        inhibitor_ = reply.value();
    } else {
        std::cerr << "Velloway: couldn't delay sleep for the goodbyes: "
                  << reply.error().message().toStdString() << std::endl;
    }
}

void SleepWatcher::prepareForSleep(bool sleeping) {
    if (sleeping) {
        willSleep_();
        inhibitor_ = QDBusUnixFileDescriptor(); // closes our copy: the system may sleep now
    } else {
        takeInhibitor();
        didWake_();
    }
}

} // namespace velloway
