#include "desktop/helpers/DesktopWorld.h"

#include "helpers/Eventually.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <xcb/xcb.h>

namespace velloway::test {

namespace {

constexpr WindowId noWindow = XCB_WINDOW_NONE;
constexpr std::uint32_t noAtom = XCB_ATOM_NONE;

// Generous: the machines running the tests are shared and slow at times.
constexpr double startLimitSeconds = 30;

// The compositor's socket, in the world's runtime folder.
const std::string waylandSocket = "wayland-velloway";

// Variables of the desktop the tests themselves may run in; a program in the world must not
// see them.
const std::vector<std::string> outsideVariables = {
    "WAYLAND_DISPLAY",       "XAUTHORITY",
    "XDG_SESSION_TYPE",      "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",   "DESKTOP_SESSION",
    "KDE_FULL_SESSION",      "GNOME_DESKTOP_SESSION_ID",
    "SESSION_MANAGER",       "QT_QPA_PLATFORMTHEME",
    "QT_STYLE_OVERRIDE",     "DBUS_STARTER_ADDRESS",
    "DBUS_STARTER_BUS_TYPE",
};

// Everyone may connect, own any name and send and receive anything; nothing is activated.
std::string busConfiguration(const std::string& type, const std::filesystem::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>" +
           type +
           "</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The program ends with SIGTERM when the test process dies, even without its destructors.
std::vector<std::string> withParentDeathSignal(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"setpriv", "--pdeathsig", "TERM", "--"});
    return arguments;
}

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

template <typename Reply> struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

template <typename Reply> Freed<Reply> freed(Reply* reply) {
    return Freed<Reply>{reply};
}

} // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char character : text) {
        if (character == '\'') {
            quoted += "'\\''";
        } else {
            quoted += character;
        }
    }
    return quoted + "'";
}

DesktopWorld::DesktopWorld() : DesktopWorld(Options{}) {}

DesktopWorld::DesktopWorld(const Options& options) : options_(options) {
    makePrivateFolder(home());
    makePrivateFolder(configHome());
    makePrivateFolder(home() / ".local" / "share");
    makePrivateFolder(home() / ".local" / "state");
    makePrivateFolder(home() / ".cache");
    makePrivateFolder(folder() / "runtime");

    // The shell says its process ID, which stays Xvfb's, then Xvfb writes the display number
    // it chose once it accepts clients. What Xvfb says otherwise goes to a log.
    const auto xLog = folder() / "xvfb.log";
    const std::string screen =
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    xServer_ = std::make_unique<BackgroundProcess>(withParentDeathSignal(
        {"sh", "-c",
         "echo $$; exec Xvfb -displayfd 1 -screen 0 " + screen + " -nolisten tcp -noreset 2>\"$0\"",
         xLog.string()}));
    const std::string& said = xServer_->output();
    if (!xServer_->waitForOutput("\n", startLimitSeconds) ||
        !xServer_->waitForOutputAfter(said.find('\n') + 1, "\n", startLimitSeconds)) {
        throw std::runtime_error("Xvfb didn't start: " + said + readWhole(xLog));
    }
    const std::size_t pidEnd = said.find('\n');
    xServerProcess_ = std::stoi(said.substr(0, pidEnd));
    display_ = ":" + said.substr(pidEnd + 1, said.find('\n', pidEnd + 1) - pidEnd - 1);

    x_.reset(xcb_connect(display_.c_str(), nullptr));
    if (xcb_connection_has_error(x_.get()) != 0) {
        throw std::runtime_error("couldn't connect to Xvfb on " + display_);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_.get())).data->root;

    sessionBus_ = startBus("session", folder() / "session-bus");
}

DesktopWorld::~DesktopWorld() = default;

void DesktopWorld::XDisconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

std::unique_ptr<BackgroundProcess> DesktopWorld::startBus(const std::string& type,
                                                          const std::filesystem::path& socket) {
    const auto configuration = folder() / (type + "-bus.conf");
    writeFile(configuration, busConfiguration(type, socket));
    auto bus = std::make_unique<BackgroundProcess>(
        withParentDeathSignal({"dbus-daemon", "--config-file=" + configuration.string(), "--nofork",
                               "--nosyslog", "--print-address=1"}));
    if (!bus->waitForOutput("guid=", startLimitSeconds)) {
        throw std::runtime_error("the " + type + " bus didn't start: " + bus->output());
    }
    return bus;
}

void DesktopWorld::startSystemBus() {
    if (systemBus_ == nullptr) {
        systemBus_ = startBus("system", folder() / "system-bus");
    }
}

void DesktopWorld::startAccessibility() {
    if (registry_ != nullptr) {
        return;
    }
    // The memory backend keeps the launcher's reading of the accessibility setting away from
    // dconf, which the world's session bus cannot start. The bus socket goes in the world's
    // runtime folder.
    accessibilityBus_ = start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                              {{"GSETTINGS_BACKEND", "memory"}});
    std::string address;
    if (!eventually([&] { return !(address = accessibilityBusAddress()).empty(); },
                    startLimitSeconds)) {
        accessibilityBus_->waitForOutput("\x01", 0.1); // only to collect what it printed
        throw std::runtime_error("the accessibility bus didn't start: " +
                                 accessibilityBus_->output());
    }
    // Started here rather than by the bus on a program's first call, so that it is the
    // world's own process and ends with it.
    auto registry = start({"/usr/libexec/at-spi2-registryd"});
    if (!eventually([&] { return registryOnBus(address); }, startLimitSeconds)) {
        registry->waitForOutput("\x01", 0.1);
        throw std::runtime_error("the accessibility registry didn't start: " + registry->output());
    }
    registry_ = std::move(registry);
}

std::string DesktopWorld::accessibilityBusAddress() const {
    // It answers ('unix:path=...,guid=...',)
    const auto answer = run("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                            "--method org.a11y.Bus.GetAddress 2>/dev/null");
    const auto first = answer.output.find('\'');
    const auto last = answer.output.rfind('\'');
    if (answer.exitCode != 0 || first == std::string::npos || last <= first) {
        return {};
    }
    return answer.output.substr(first + 1, last - first - 1);
}

bool DesktopWorld::registryOnBus(const std::string& address) const {
    const auto answer = run("gdbus call --address " + shellQuoted(address) +
                            " --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                            "--method org.freedesktop.DBus.NameHasOwner org.a11y.atspi.Registry");
    return answer.output.find("true") != std::string::npos;
}

Colour DesktopWorld::panelColour(Panel panel) {
    return panel == Panel::dark ? Colour{0x20, 0x20, 0x20} : Colour{0xf0, 0xf0, 0xf0};
}

void DesktopWorld::startTray(Panel panel) {
    stopTray();
    const Colour colour = panelColour(panel);
    char tint[16];
    std::snprintf(tint, sizeof tint, "0x%02x%02x%02x", colour.red, colour.green, colour.blue);
    // An opaque tint (alpha 0) over a fixed-size panel, so screenshots show the icons on a
    // known background.
    tray_ =
        start({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
               "200", "--height", "32", "--transparent", "true", "--alpha", "0", "--tint", tint});
    const bool ready = eventually(
        [this] { return selectionOwner("_NET_SYSTEM_TRAY_S0") != noWindow && trayPanel(); },
        startLimitSeconds);
    if (!ready) {
        tray_->waitForOutput("\x01", 0.1); // only to collect what it printed
        throw std::runtime_error("trayer didn't take the tray: " + tray_->output());
    }
}

void DesktopWorld::stopTray() {
    if (tray_ == nullptr) {
        return;
    }
    tray_.reset();
    eventually([this] { return selectionOwner("_NET_SYSTEM_TRAY_S0") == noWindow; },
               startLimitSeconds);
}

void DesktopWorld::startWayland() {
    if (compositor_ != nullptr) {
        return;
    }
    const auto socket = folder() / "runtime" / waylandSocket;
    compositor_ = start({"weston", "--backend=headless-backend.so", "--socket=" + waylandSocket,
                         "--idle-time=0", "--width=1024", "--height=768"});
    if (!eventually([&] { return std::filesystem::exists(socket); }, startLimitSeconds)) {
        compositor_->waitForOutput("\x01", 0.1); // only to collect what it printed
        throw std::runtime_error("weston didn't start: " + compositor_->output());
    }
}

std::optional<WindowId> DesktopWorld::trayPanel() const {
    if (tray_ == nullptr) {
        return std::nullopt;
    }
    for (const WindowId window : children(root_)) {
        if (windowClass(window) == "panel trayer" && viewable(window)) {
            return window;
        }
    }
    return std::nullopt;
}

std::vector<WindowId> DesktopWorld::trayIcons() const {
    std::vector<WindowId> icons;
    const auto panelWindow = trayPanel();
    if (!panelWindow) {
        return icons;
    }
    std::vector<WindowId> pending = children(*panelWindow);
    while (!pending.empty()) {
        const WindowId window = pending.back();
        pending.pop_back();
        if (hasProperty(window, "_XEMBED_INFO")) {
            icons.push_back(window);
        } else {
            const auto inner = children(window);
            pending.insert(pending.end(), inner.begin(), inner.end());
        }
    }
    return icons;
}

std::map<std::string, std::string> DesktopWorld::environment() const {
    std::map<std::string, std::string> variables = {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder() / "session-bus").string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder() / "system-bus").string()},
        {"XDG_RUNTIME_DIR", (folder() / "runtime").string()},
        {"HOME", home().string()},
        {"XDG_CONFIG_HOME", configHome().string()},
        {"XDG_DATA_HOME", (home() / ".local" / "share").string()},
        {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
        {"XDG_CACHE_HOME", (home() / ".cache").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    // Only on request: other tests see a program as most people run it, without assistive
    // technology, and without the registry Qt's bridge would look for a bus that isn't there.
    if (hasAccessibility()) {
        variables["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    }
    if (hasWayland()) {
        variables["WAYLAND_DISPLAY"] = waylandSocket;
    }
    return variables;
}

std::vector<std::string>
DesktopWorld::command(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> line = {"env"};
    for (const auto& name : outsideVariables) {
        line.insert(line.end(), {"-u", name});
    }
    auto variables = environment();
    for (const auto& [name, value] : extra) {
        variables[name] = value;
    }
    for (const auto& [name, value] : variables) {
        line.push_back(name + "=" + value);
    }
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

std::unique_ptr<BackgroundProcess>
DesktopWorld::start(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& extra) const {
    return std::make_unique<BackgroundProcess>(withParentDeathSignal(command(arguments, extra)));
}

CommandResult DesktopWorld::run(const std::string& shellCommand) const {
    std::string line;
    for (const auto& part : command({"sh", "-c", shellCommand})) {
        line += shellQuoted(part) + " ";
    }
    return runCommand(line);
}

std::uint32_t DesktopWorld::atom(const std::string& name) const {
    if (const auto known = atoms_.find(name); known != atoms_.end()) {
        return known->second;
    }
    const auto reply = freed(xcb_intern_atom_reply(
        connection(),
        xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    const std::uint32_t value = reply ? reply->atom : noAtom;
    atoms_[name] = value;
    return value;
}

WindowId DesktopWorld::selectionOwner(const std::string& selection) const {
    const auto reply = freed(xcb_get_selection_owner_reply(
        connection(), xcb_get_selection_owner(connection(), atom(selection)), nullptr));
    return reply ? reply->owner : noWindow;
}

std::vector<WindowId> DesktopWorld::children(WindowId window) const {
    const auto reply =
        freed(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(reply.reply);
    return {first, first + xcb_query_tree_children_length(reply.reply)};
}

std::vector<WindowId> DesktopWorld::allWindows() const {
    std::vector<WindowId> windows;
    std::vector<WindowId> pending = {root_};
    while (!pending.empty()) {
        const WindowId window = pending.back();
        pending.pop_back();
        const auto inner = children(window);
        windows.insert(windows.end(), inner.begin(), inner.end());
        pending.insert(pending.end(), inner.begin(), inner.end());
    }
    return windows;
}

std::string DesktopWorld::textProperty(WindowId window, const std::string& property) const {
    const auto reply =
        freed(xcb_get_property_reply(connection(),
                                     xcb_get_property(connection(), 0, window, atom(property),
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                     nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.reply));
    return {bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.reply))};
}

bool DesktopWorld::hasProperty(WindowId window, const std::string& property) const {
    const auto reply = freed(xcb_get_property_reply(
        connection(),
        xcb_get_property(connection(), 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
}

std::vector<WindowId> DesktopWorld::windowsOfClass(const std::string& instanceOrClass) const {
    std::vector<WindowId> found;
    for (const WindowId window : allWindows()) {
        const std::string both = windowClass(window);
        const auto space = both.find(' ');
        if (space != std::string::npos && (both.substr(0, space) == instanceOrClass ||
                                           both.substr(space + 1) == instanceOrClass)) {
            found.push_back(window);
        }
    }
    return found;
}

std::vector<WindowId> DesktopWorld::windowsNamed(const std::string& text) const {
    std::vector<WindowId> found;
    for (const WindowId window : allWindows()) {
        if (windowName(window).find(text) != std::string::npos) {
            found.push_back(window);
        }
    }
    return found;
}

std::string DesktopWorld::windowName(WindowId window) const {
    std::string name = textProperty(window, "_NET_WM_NAME");
    return name.empty() ? textProperty(window, "WM_NAME") : name;
}

std::string DesktopWorld::windowClass(WindowId window) const {
    // Two strings, each ended by a zero byte.
    const std::string value = textProperty(window, "WM_CLASS");
    const auto end = value.find('\0');
    if (end == std::string::npos) {
        return {};
    }
    std::string instance = value.substr(0, end);
    std::string className = value.substr(end + 1);
    if (const auto classEnd = className.find('\0'); classEnd != std::string::npos) {
        className.resize(classEnd);
    }
    return instance + " " + className;
}

std::optional<Area> DesktopWorld::geometry(WindowId window) const {
    const auto size = freed(
        xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr));
    const auto place = freed(xcb_translate_coordinates_reply(
        connection(), xcb_translate_coordinates(connection(), window, root_, 0, 0), nullptr));
    if (!size || !place) {
        return std::nullopt;
    }
    return Area{place->dst_x, place->dst_y, size->width, size->height};
}

std::optional<WindowId> DesktopWorld::shownWindowNamed(const std::string& name) const {
    std::optional<WindowId> shown;
    eventually([&] {
        for (const WindowId window : windowsNamed(name)) {
            if (viewable(window)) {
                shown = window;
            }
        }
        return shown.has_value();
    });
    return shown;
}

bool DesktopWorld::pressUntilGone(WindowId window, const std::string& keys) const {
    return eventually([&] {
        focus(window);
        pressKeys(keys);
        return eventually([&] { return !viewable(window); }, 1);
    });
}

bool DesktopWorld::viewable(WindowId window) const {
    const auto reply = freed(xcb_get_window_attributes_reply(
        connection(), xcb_get_window_attributes(connection(), window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

WindowId DesktopWorld::parent(WindowId window) const {
    const auto reply =
        freed(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr));
    return reply ? reply->parent : noWindow;
}

bool DesktopWorld::isInside(WindowId window, WindowId ancestor) const {
    for (WindowId above = parent(window); above != noWindow; above = parent(above)) {
        if (above == ancestor) {
            return true;
        }
    }
    return false;
}

bool DesktopWorld::click(WindowId window, int button) const {
    const auto area = geometry(window);
    return area && clickAt(area->x + area->width / 2, area->y + area->height / 2, button);
}

bool DesktopWorld::clickAt(int x, int y, int button) const {
    // Without --sync: it waits for the pointer to move, for long when it is there already.
    // The server handles the move before the click anyway.
    return run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
               std::to_string(button))
               .exitCode == 0;
}

bool DesktopWorld::pressKeys(const std::string& keys) const {
    return run("xdotool key " + keys).exitCode == 0;
}

bool DesktopWorld::typeText(const std::string& text) const {
    return run("xdotool type -- " + shellQuoted(text)).exitCode == 0;
}

bool DesktopWorld::focus(WindowId window) const {
    return run("xdotool windowfocus --sync " + std::to_string(window)).exitCode == 0;
}

bool DesktopWorld::screenshot(const std::filesystem::path& file) const {
    return run("import -window root " + shellQuoted(file.string())).exitCode == 0;
}

bool DesktopWorld::screenshot(const std::filesystem::path& file, const Area& area) const {
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    return run("import -window root -crop " + crop + " +repage " + shellQuoted(file.string()))
               .exitCode == 0;
}

std::optional<Image> DesktopWorld::grab(const Area& area) const {
    const auto reply = freed(xcb_get_image_reply(
        connection(),
        xcb_get_image(connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                      static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                      static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), ~0u),
        nullptr));
    // The screen is 24 bits deep, stored as 32-bit pixels: blue, green, red, unused.
    const std::size_t count = static_cast<std::size_t>(area.width) * area.height;
    if (!reply || reply->depth != 24 ||
        static_cast<std::size_t>(xcb_get_image_data_length(reply.reply)) != count * 4) {
        return std::nullopt;
    }
    const std::uint8_t* bytes = xcb_get_image_data(reply.reply);
    Image image{area.width, area.height, {}};
    image.pixels.reserve(count);
    for (std::size_t pixel = 0; pixel < count; ++pixel) {
        image.pixels.push_back({bytes[pixel * 4 + 2], bytes[pixel * 4 + 1], bytes[pixel * 4]});
    }
    return image;
}

std::filesystem::path artefact(const std::string& group, const std::string& name) {
    const auto folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "artefacts" / group;
    std::filesystem::create_directories(folder);
    return folder / name;
}

} // namespace velloway::test
