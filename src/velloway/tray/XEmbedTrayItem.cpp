#include "tray/XEmbedTrayItem.h"

#include "ui/PlainText.h"

#include <QCursor>

namespace velloway {

XEmbedTrayItem::XEmbedTrayItem(QMenu& menu) {
    icon_.setContextMenu(&menu);
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &menu, [&menu](auto reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            menu.popup(QCursor::pos());
        }
    });
}

void XEmbedTrayItem::setToolTip(const QString& text) {
    // Qt shows a tray tooltip that looks like markup as rich text.
    icon_.setToolTip(PlainText::toolTip(text));
}

void XEmbedTrayItem::show() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        sayNoTray();
    }
    icon_.show();
}

} // namespace velloway
