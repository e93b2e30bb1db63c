#include "tray/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

namespace velloway {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuObjectPath = QStringLiteral("/MenuBar");
constexpr int askWatcherMilliseconds = 2000;
constexpr int watcherRetryMilliseconds = 200;

} // namespace

StatusNotifierItem::StatusNotifierItem(QMenu& menu, QObject* parent)
    : QObject(parent), menu_(menu), menuExporter_(menu), bus_(QDBusConnection::sessionBus()),
      service_(QStringLiteral("org.kde.StatusNotifierItem-%1-1")
                   .arg(QCoreApplication::applicationPid())) {
    registerDBusTrayTypes();
    watcherComes_.setConnection(bus_);
    watcherComes_.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    watcherComes_.addWatchedService(watcherService);
    connect(&watcherComes_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        retriesLeft_ = watcherRetries;
        registerWithWatcher();
    });
}

bool StatusNotifierItem::hostIsRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService)) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(call, QDBus::Block, askWatcherMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage &&
           qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool();
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    images_ = dbusImages(icon);
    emit NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text != toolTip_) {
        toolTip_ = text;
        emit NewToolTip();
    }
}

void StatusNotifierItem::show() {
    const bool served =
        bus_.isConnected() && menuExporter_.exportOn(bus_, menuObjectPath) &&
        bus_.registerObject(itemPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) &&
        bus_.registerService(service_);
    if (!served) {
        sayNoTray();
        return;
    }
    registerWithWatcher();
}

QString StatusNotifierItem::id() const {
    const QString desktopName = QGuiApplication::desktopFileName();
    return desktopName.isEmpty() ? QCoreApplication::applicationName() : desktopName;
}

QString StatusNotifierItem::title() const {
    return QGuiApplication::applicationDisplayName();
}

QDBusObjectPath StatusNotifierItem::menuPath() const {
    return QDBusObjectPath(menuObjectPath);
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    popUpMenu(x, y);
}

void StatusNotifierItem::Activate(int x, int y) {
    popUpMenu(x, y);
}

void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::Scroll(int, const QString&) {}

void StatusNotifierItem::ProvideXdgActivationToken(const QString& token) {
    // Qt's Wayland platform raises the next window it activates with this token.
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (!finished->isError()) {
                    return;
                }
                // A watcher may take its name before it serves its object.
                if (retriesLeft_ > 0 && bus_.interface()->isServiceRegistered(watcherService)) {
                    --retriesLeft_;
                    QTimer::singleShot(watcherRetryMilliseconds, this,
                                       [this] { registerWithWatcher(); });
                    return;
                }
                sayNoTray();
            });
}

void StatusNotifierItem::popUpMenu(int x, int y) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        sendErrorReply(QDBusError::NotSupported,
                       QStringLiteral("The item is a menu: show the menu at its Menu path"));
        return;
    }
    // The host gives where it was clicked on the screen, or nothing (0, 0); the pointer is
    // there either way on X11. The menu opens after the reply, as opening may take a while.
    const QPoint at = x == 0 && y == 0 ? QCursor::pos() : QPoint(x, y);
    QTimer::singleShot(0, &menu_, [this, at] { menu_.popup(at); });
}

} // namespace velloway
