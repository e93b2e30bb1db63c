#include "desktop/helpers/StatusNotifierHost.h"

#include "helpers/Eventually.h"

#include <stdexcept>

namespace velloway::test {

namespace {

constexpr double startLimitSeconds = 30;
constexpr int barHeight = 32;
const std::string barClass = "gtk-sni-tray-standalone";

std::string gdbusCall(const std::string& destination, const std::string& path,
                      const std::string& method, const std::string& arguments) {
    return "gdbus call --session --timeout 5 --dest " + shellQuoted(destination) +
           " --object-path " + shellQuoted(path) + " --method " + method + " " + arguments;
}

std::string watcherProperty(const std::string& name) {
    return gdbusCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                     "org.freedesktop.DBus.Properties.Get",
                     "org.kde.StatusNotifierWatcher " + name);
}

} // namespace

StatusNotifierHost::StatusNotifierHost(const DesktopWorld& world) : world_(world) {
    watcher_ = world.start({"status-notifier-watcher"});
    // On the X screen even when the world has a Wayland compositor: GTK would take that first.
    bar_ = world.start({"gtk-sni-tray-standalone", "--bottom", "--end", "--size",
                        std::to_string(barHeight), "--color", "#303030"},
                       {{"GDK_BACKEND", "x11"}});
    const bool ready = eventually(
        [this] {
            return bar() && world_.run(watcherProperty("IsStatusNotifierHostRegistered"))
                                    .output.find("true") != std::string::npos;
        },
        startLimitSeconds);
    if (!ready) {
        watcher_->waitForOutput("\x01", 0.1); // only to collect what they printed
        bar_->waitForOutput("\x01", 0.1);
        throw std::runtime_error(
            "the StatusNotifierItem host didn't come up: " + watcher_->output() + bar_->output());
    }
}

std::vector<std::string> StatusNotifierHost::items() const {
    // It answers (<['org.kde.StatusNotifierItem-1234-1/StatusNotifierItem']>,); the path may
    // be left out.
    const std::string answer = world_.run(watcherProperty("RegisteredStatusNotifierItems")).output;
    std::vector<std::string> names;
    for (auto start = answer.find('\''); start != std::string::npos;) {
        const auto end = answer.find('\'', start + 1);
        if (end == std::string::npos) {
            break;
        }
        const std::string entry = answer.substr(start + 1, end - start - 1);
        names.push_back(entry.substr(0, entry.find('/')));
        start = answer.find('\'', end + 1);
    }
    return names;
}

std::string StatusNotifierHost::itemProperty(const std::string& item,
                                             const std::string& name) const {
    const auto answer =
        world_.run(gdbusCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem " + name));
    // (<value>,)
    const auto first = answer.output.find('<');
    const auto last = answer.output.rfind('>');
    if (answer.exitCode != 0 || first == std::string::npos || last <= first) {
        return {};
    }
    return answer.output.substr(first + 1, last - first - 1);
}

std::string StatusNotifierHost::menuLayout(const std::string& item) const {
    const std::string menu = itemProperty(item, "Menu"); // objectpath '/MenuBar'
    const auto first = menu.find('\'');
    const auto last = menu.rfind('\'');
    if (first == std::string::npos || last <= first) {
        return {};
    }
    const auto answer = world_.run(gdbusCall(item, menu.substr(first + 1, last - first - 1),
                                             "com.canonical.dbusmenu.GetLayout", "0 -- -1 '[]'"));
    return answer.exitCode == 0 ? answer.output : std::string();
}

CommandResult StatusNotifierHost::activate(const std::string& item, int x, int y) const {
    return world_.run(gdbusCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                "-- " + std::to_string(x) + " " + std::to_string(y)) +
                      " 2>&1");
}

std::optional<WindowId> StatusNotifierHost::bar() const {
    for (const WindowId window : world_.windowsOfClass(barClass)) {
        const auto area = world_.geometry(window);
        if (world_.viewable(window) && area && area->height == barHeight &&
            area->width > barHeight) {
            return window;
        }
    }
    return std::nullopt;
}

std::vector<WindowId> StatusNotifierHost::shownMenus() const {
    std::vector<WindowId> menus;
    const auto barWindow = bar();
    for (const WindowId window : world_.windowsOfClass(barClass)) {
        if (world_.viewable(window) && window != barWindow &&
            !(barWindow && world_.isInside(window, *barWindow))) {
            menus.push_back(window);
        }
    }
    return menus;
}

bool StatusNotifierHost::clickIcon(int button) const {
    const auto barWindow = bar();
    const auto area = barWindow ? world_.geometry(*barWindow) : std::nullopt;
    return area && world_.clickAt(area->x + area->width - barHeight / 2, area->y + area->height / 2,
                                  button);
}

} // namespace velloway::test
