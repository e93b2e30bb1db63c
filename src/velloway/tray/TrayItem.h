#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <memory>

namespace velloway {

// The status item as one kind of tray host shows it: an icon, a tooltip, and the menu that
// both a left and a right click open. XEmbedTrayItem serves the trays of X11 that embed a
// window; StatusNotifierItem serves the hosts of the StatusNotifierItem protocol on D-Bus,
// the only kind there is under Wayland.
class TrayItem {
public:
    virtual ~TrayItem() = default;

    virtual void setIcon(const QIcon& icon) = 0;
    // `text` is shown as written.
    virtual void setToolTip(const QString& text) = 0;
    // The tooltip as handed to the host.
    virtual QString toolTip() const = 0;
    // Puts the item up; says once on standard error when no tray is there yet.
    virtual void show() = 0;

    // The item for this desktop: a StatusNotifierItem when a StatusNotifierItem host is
    // registered on the session bus, or under Wayland, where nothing else can work (it then
    // waits for a host to come); else Qt's tray icon, which embeds itself in an X11 tray.
    static std::unique_ptr<TrayItem> forDesktop(QMenu& menu);

protected:
    // Says once that no tray is there, and how to reach the settings meanwhile.
    void sayNoTray();

private:
    bool saidNoTray_ = false;
};

} // namespace velloway
