#pragma once

#include "desktop/helpers/DesktopWorld.h"

#include <optional>
#include <string>
#include <vector>

namespace velloway::test {

// The StatusNotifierItem host Debian packages, as a desktop without KDE runs it:
// status-notifier-watcher on the world's session bus, and gtk-sni-tray-standalone's bar along
// the bottom of the world's X screen, showing the items' icons and, from their dbusmenu, their
// menus. Under a Wayland test the bar stays on the X screen: only the bus joins it to the
// program. It may start before or after the program; the constructor returns once the bar is
// shown and registered as the host. Throws when either doesn't come up.
class StatusNotifierHost {
public:
    explicit StatusNotifierHost(const DesktopWorld& world);

    // The bus names of the items the watcher lists.
    std::vector<std::string> items() const;
    // A property of an item's org.kde.StatusNotifierItem, as gdbus prints a value ("true",
    // "objectpath '/MenuBar'"); empty when the call fails.
    std::string itemProperty(const std::string& item, const std::string& name) const;
    // The item's whole menu as its dbusmenu's GetLayout answers it, as gdbus prints it; empty
    // when the call fails.
    std::string menuLayout(const std::string& item) const;

    // Calls the item's Activate(x, y), as hosts do that leave a left click to the item; what
    // gdbus answered, the error included.
    CommandResult activate(const std::string& item, int x, int y) const;

    // The bar's window, and the host's windows shown besides it (its open menus).
    std::optional<WindowId> bar() const;
    std::vector<WindowId> shownMenus() const;
    // Clicks the item's icon, alone on the bar at its right end, with `button`.
    bool clickIcon(int button = 1) const;

private:
    const DesktopWorld& world_;
    std::unique_ptr<BackgroundProcess> watcher_;
    std::unique_ptr<BackgroundProcess> bar_;
};

} // namespace velloway::test
