#pragma once

#include "helpers/BackgroundProcess.h"
#include "helpers/Command.h"
#include "helpers/TemporaryFolder.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace velloway::test {

using WindowId = std::uint32_t;

// A rectangle on the screen, in pixels from the top left corner.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// Pixels read from the screen, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Colour> pixels;
    Colour at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The tray host's background: trayer tinted an opaque near-black or near-white.
enum class Panel { dark, light };

// A private desktop for one test, everything in a temporary folder of its own: an X server
// (Xvfb, on a display number it finds free), a session bus and, on request, a system bus
// and a tray host (trayer). Programs run inside it with environment() or start(). Every
// service ends when the world goes, and also when the test process dies without tidying
// up, since each is started with a parent-death signal. Programs from start() belong to
// the caller: let them go before the world, for example by declaring the world first.
//
// A service that doesn't come up throws std::runtime_error with what it printed.
class DesktopWorld {
public:
    struct Options {
        int width = 1024;
        int height = 768;
    };

    DesktopWorld();
    explicit DesktopWorld(const Options& options);
    ~DesktopWorld();
    DesktopWorld(const DesktopWorld&) = delete;
    DesktopWorld& operator=(const DesktopWorld&) = delete;

    // The world's own folder; home(), the runtime folder and the bus sockets are in it.
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::filesystem::path home() const { return folder() / "home"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    // ":N"
    const std::string& display() const { return display_; }
    // Xvfb's process ID.
    pid_t xServerProcess() const { return xServerProcess_; }
    Area screen() const { return {0, 0, options_.width, options_.height}; }

    // A system bus of the world's own that lets everyone own any name and send anything.
    // Until it starts, DBUS_SYSTEM_BUS_ADDRESS names a socket nobody listens on, so a
    // program never reaches the machine's own system bus.
    void startSystemBus();
    bool hasSystemBus() const { return systemBus_ != nullptr; }

    // The session's accessibility bus (at-spi-bus-launcher) and its registry
    // (at-spi2-registryd), as on a desktop where a screen reader runs; returns once the
    // registry is on that bus. Programs started from then on also get
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, so that Qt serves their widgets there. Both end with
    // the world. See ScreenReader.h for reading and driving a program over it.
    void startAccessibility();
    bool hasAccessibility() const { return registry_ != nullptr; }

    // trayer at the bottom right, taking XEmbed tray icons; returns once it owns the tray
    // selection and shows its panel. It may start before or after the programs whose icons
    // it is to take. Stopping it returns once the selection is free again.
    void startTray(Panel panel = Panel::dark);
    void stopTray();
    bool hasTray() const { return tray_ != nullptr; }
    static Colour panelColour(Panel panel);
    // trayer's panel window, or nothing while it isn't shown.
    std::optional<WindowId> trayPanel() const;
    // The icon windows embedded in the panel.
    std::vector<WindowId> trayIcons() const;

    // A Wayland compositor beside the X server: weston on its headless backend, its socket in
    // the world's runtime folder; returns once it takes clients. Programs started from then on
    // get WAYLAND_DISPLAY; give one QT_QPA_PLATFORM=wayland to show its windows there. It
    // ends with the world.
    void startWayland();
    bool hasWayland() const { return compositor_ != nullptr; }

    // What a program needs to run in the world: DISPLAY, the buses, a private home, runtime
    // folder and XDG folders, QT_QPA_PLATFORM=xcb, once accessibility has started
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, and once Wayland has, WAYLAND_DISPLAY.
    std::map<std::string, std::string> environment() const;
    // `arguments` run through env with environment() and `extra` set and the variables of
    // the caller's own desktop session unset.
    std::vector<std::string> command(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& extra = {}) const;
    std::unique_ptr<BackgroundProcess>
    start(const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& extra = {}) const;
    // A shell command run to its end in the world, for example a gdbus call.
    CommandResult run(const std::string& shellCommand) const;

    // Windows anywhere in the tree, embedded ones too: those whose WM_CLASS instance or class
    // is `instanceOrClass`, and those whose name contains `text` (Qt adds " — " and the
    // application's display name to a window's title when it has one).
    std::vector<WindowId> windowsOfClass(const std::string& instanceOrClass) const;
    std::vector<WindowId> windowsNamed(const std::string& text) const;
    std::string windowName(WindowId window) const;
    // WM_CLASS as "instance class".
    std::string windowClass(WindowId window) const;
    // Where the window is on the screen; nothing once it is gone.
    std::optional<Area> geometry(WindowId window) const;
    bool viewable(WindowId window) const;
    // A viewable window named `name`, once there is one; nothing when none shows within the
    // usual wait.
    std::optional<WindowId> shownWindowNamed(const std::string& name) const;
    WindowId parent(WindowId window) const;
    bool isInside(WindowId window, WindowId ancestor) const;
    bool hasProperty(WindowId window, const std::string& property) const;

    // Real input through the XTEST extension (xdotool), as a user's pointer and keyboard.
    bool click(WindowId window, int button = 1) const; // at the window's centre
    bool clickAt(int x, int y, int button = 1) const;
    // xdotool key names, separated by spaces: "Escape", "ctrl+q", "Down Down Return".
    bool pressKeys(const std::string& keys) const;
    bool typeText(const std::string& text) const;
    bool focus(WindowId window) const;
    // Presses `keys` in `window` until it goes away. Without a window manager a window takes
    // keys only once it is mapped and focused, so keys pressed as soon as it exists can be lost.
    bool pressUntilGone(WindowId window, const std::string& keys) const;

    // PNG files of the screen or a part of it (ImageMagick import).
    bool screenshot(const std::filesystem::path& file) const;
    bool screenshot(const std::filesystem::path& file, const Area& area) const;
    // The pixels of `area`, read straight from the server.
    std::optional<Image> grab(const Area& area) const;

private:
    xcb_connection_t* connection() const { return x_.get(); }
    std::uint32_t atom(const std::string& name) const;
    std::vector<WindowId> children(WindowId window) const;
    std::vector<WindowId> allWindows() const;
    std::string textProperty(WindowId window, const std::string& property) const;
    WindowId selectionOwner(const std::string& selection) const;
    std::unique_ptr<BackgroundProcess> startBus(const std::string& type,
                                                const std::filesystem::path& socket);
    // What org.a11y.Bus.GetAddress answers on the session bus; empty until it answers.
    std::string accessibilityBusAddress() const;
    bool registryOnBus(const std::string& address) const;

    Options options_;
    TemporaryFolder folder_;
    std::string display_;
    pid_t xServerProcess_ = -1;
    struct XDisconnect {
        void operator()(xcb_connection_t* connection) const;
    };

    // Members end in reverse order: the compositor, the tray, the registry and the buses, the
    // connection, then Xvfb.
    std::unique_ptr<BackgroundProcess> xServer_;
    std::unique_ptr<xcb_connection_t, XDisconnect> x_;
    WindowId root_ = 0;
    std::unique_ptr<BackgroundProcess> sessionBus_;
    std::unique_ptr<BackgroundProcess> systemBus_;
    std::unique_ptr<BackgroundProcess> accessibilityBus_;
    std::unique_ptr<BackgroundProcess> registry_;
    std::unique_ptr<BackgroundProcess> tray_;
    std::unique_ptr<BackgroundProcess> compositor_;
    mutable std::map<std::string, std::uint32_t> atoms_;
};

// Quotes `text` for the shell.
std::string shellQuoted(const std::string& text);

// Where a test keeps screenshot `name` for a person to look at after the run: the folder
// artefacts/`group` beside the test executable, made when missing.
std::filesystem::path artefact(const std::string& group, const std::string& name);

} // namespace velloway::test
