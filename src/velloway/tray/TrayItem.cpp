#include "tray/TrayItem.h"

#include "tray/StatusNotifierItem.h"
#include "tray/XEmbedTrayItem.h"

#include <QGuiApplication>
#include <iostream>

namespace velloway {

std::unique_ptr<TrayItem> TrayItem::forDesktop(QMenu& menu) {
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland || StatusNotifierItem::hostIsRegistered()) {
        return std::make_unique<StatusNotifierItem>(menu);
    }
    return std::make_unique<XEmbedTrayItem>(menu);
}

void TrayItem::sayNoTray() {
    if (saidNoTray_) {
        return;
    }
    saidNoTray_ = true;
    std::cerr << "Velloway: no system tray is available; the icon appears when one starts. "
                 "Launch velloway again to open its settings."
              << std::endl;
}

} // namespace velloway
