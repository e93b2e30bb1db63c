// A client of logind's sleep delay, the fixture the desktop tests try fake_login1 with: it
// takes a delay inhibitor for sleep and, when PrepareForSleep(true) arrives, releases it;
// on PrepareForSleep(false) it takes a new one. With --keep it never releases.
// Standard output, one line each:
//   inhibitor held | inhibit failed: <error>
//   preparing for sleep
//   inhibitor released
//   resumed
#include "FakeProgram.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

using velloway::test::say;

namespace {

class Holder : public QObject {
    Q_OBJECT

public:
    Holder(const QDBusConnection& bus, bool keep) : bus_(bus), keep_(keep) {}

    void take() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("inhibitor_probe")
             << QStringLiteral("keeps a test waiting") << QStringLiteral("delay");
        const QDBusMessage reply = bus_.call(call);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            say(QStringLiteral("inhibit failed: ") + reply.errorMessage());
            return;
        }
        held_ = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0));
        say(held_.isValid() ? QStringLiteral("inhibitor held")
                            : QStringLiteral("inhibit failed: no descriptor"));
    }

public slots:
    void prepareForSleep(bool start) {
        if (start) {
            say(QStringLiteral("preparing for sleep"));
            if (!keep_) {
                // The last copy of the descriptor closes with it, which releases the lock.
                held_ = QDBusUnixFileDescriptor();
                say(QStringLiteral("inhibitor released"));
            }
        } else {
            say(QStringLiteral("resumed"));
            take();
        }
    }

private:
    QDBusConnection bus_;
    bool keep_;
    QDBusUnixFileDescriptor held_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const bool keep = QCoreApplication::arguments().contains(QStringLiteral("--keep"));
    QDBusConnection bus = QDBusConnection::systemBus();
    Holder holder(bus, keep);
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                &holder, SLOT(prepareForSleep(bool)));
    holder.take();
    return QCoreApplication::exec();
}

#include "inhibitor_probe.moc"
