#pragma once

#include "tray/DBusMenuExporter.h"
#include "tray/DBusTrayTypes.h"
#include "tray/TrayItem.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>

namespace velloway {

// The item as a StatusNotifierItem on the session bus, with the menu served beside it as
// com.canonical.dbusmenu. It declares itself a menu-only item (ItemIsMenu), so the host shows
// that menu on a left click as on a right one. A host that asks the item instead (Activate or
// ContextMenu) gets the menu popped up where it says on X11; under Wayland, where a menu
// cannot open without a click in one of the program's own windows, it gets an error, on which
// hosts show the exported menu themselves. It registers with the
// StatusNotifierWatcher, and again whenever a watcher comes (a desktop starting after the
// program, or restarting its panel).
class StatusNotifierItem : public QObject, public TrayItem, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(velloway::DBusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(velloway::DBusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(velloway::DBusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(velloway::DBusToolTip ToolTip READ dbusToolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)

public:
    explicit StatusNotifierItem(QMenu& menu, QObject* parent = nullptr);

    // Whether the session bus has a StatusNotifierWatcher that says a host shows its items.
    static bool hostIsRegistered();

    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    QString toolTip() const override { return toolTip_; }
    void show() override;

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString noName() const { return {}; }
    DBusImageList iconPixmap() const { return images_; }
    DBusImageList noImages() const { return {}; }
    DBusToolTip dbusToolTip() const { return {{}, {}, toolTip_, {}}; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menuPath() const;

public slots:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);
    // The host's token for raising a window under Wayland, given before it activates the item.
    void ProvideXdgActivationToken(const QString& token);

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    void registerWithWatcher();
    void popUpMenu(int x, int y);

    QMenu& menu_;
    DBusMenuExporter menuExporter_;
    QDBusConnection bus_;
    QString service_;
    QDBusServiceWatcher watcherComes_;
    DBusImageList images_;
    QString toolTip_;
    static constexpr int watcherRetries = 25;
    int retriesLeft_ = watcherRetries;
};

} // namespace velloway
