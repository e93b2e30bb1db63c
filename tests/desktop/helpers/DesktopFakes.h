#pragma once

#include "desktop/helpers/DesktopWorld.h"

#include <csignal>
#include <string>

namespace velloway::test {

// fake_login1 (see tests/desktop/fakes/fake_login1.cpp for every line it prints) on the
// world's system bus, which it starts when it isn't yet. Throws when it doesn't get ready.
class FakeLogin1 {
public:
    explicit FakeLogin1(DesktopWorld& world, int delayLimitSeconds = 5);

    BackgroundProcess& process() { return *process_; }
    // Waits for `text` in what it printed since it said "ready".
    bool waitFor(const std::string& text, double limitSeconds = 20);
    // Emits PrepareForSleep(true); it prints "sleeping" once the delay inhibitors are gone.
    void prepareForSleep() { process_->signal(SIGUSR1); }
    // Emits PrepareForSleep(false) and prints "woke".
    void wake() { process_->signal(SIGUSR2); }

private:
    std::unique_ptr<BackgroundProcess> process_;
    std::size_t readyEnd_ = 0;
};

// fake_sni_watcher (see tests/desktop/fakes/fake_sni_watcher.cpp) on the world's session
// bus, with its command pipe in the world's folder. Throws when it doesn't get ready.
// Start it before the program whose icon it is to see: Qt decides between the watcher and
// XEmbed once, when the program makes its first tray icon.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(const DesktopWorld& world);

    BackgroundProcess& process() { return *process_; }
    bool waitForItem(double limitSeconds = 20);
    // The lines from "dump begin" to "dump end" of a new dump of the item registered last;
    // empty when none came. The dump opens the item's menu and leaves it open.
    std::string dump();
    // The line it answered with: "closed" or "close failed: ...".
    std::string close();
    // The line it answered with: "activated" or "activate failed: ...".
    std::string activate(int x = 0, int y = 0);
    // The line it answered with: "clicked: <label>" or "click failed: ...". The menu is
    // opened for the click and closed after it.
    std::string click(const std::string& label);
    // Writes one command line to its pipe.
    void send(const std::string& command);

private:
    // The first line starting with `prefix` that it prints after `offset`; empty when none
    // came.
    std::string lineAfter(std::size_t offset, const std::string& prefix);

    std::filesystem::path commands_;
    std::unique_ptr<BackgroundProcess> process_;
};

} // namespace velloway::test
