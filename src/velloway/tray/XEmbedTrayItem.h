#pragma once

#include "tray/TrayItem.h"

#include <QSystemTrayIcon>

namespace velloway {

// Qt's tray icon: a window embedded in an X11 tray (XEmbed). Qt pops the menu up on a right
// click; a left click pops it up where the pointer is.
class XEmbedTrayItem : public TrayItem {
public:
    explicit XEmbedTrayItem(QMenu& menu);

    void setIcon(const QIcon& icon) override { icon_.setIcon(icon); }
    void setToolTip(const QString& text) override;
    QString toolTip() const override { return icon_.toolTip(); }
    void show() override;

private:
    QSystemTrayIcon icon_;
};

} // namespace velloway
