// velloway: the desktop application. It lives in the system tray, keeps the configured
// network MIDI sessions running, and opens its settings window on demand. A second launch
// shows the running one's settings window and ends.

#include "AppDelegate.h"
#include "bridge/AppInfo.h"
#include "bridge/QtMainQueue.h"
#include "bridge/SingleInstance.h"
#include "bridge/TerminationSignals.h"
#include "config/SettingsLock.h"
#include "control/ControlService.h"
#include "midi/SystemMIDI.h"
#include "settings/Icons.h"
#include "support/ShutdownGuard.h"
#include "transport/BonjourAdvertiser.h"
#include "transport/BonjourBrowser.h"
#include "transport/PathMonitor.h"
#include "ui/Alerts.h"

#include <QApplication>
#include <iostream>
#include <optional>

namespace {

using namespace velloway;

AppDelegate::Services desktopServices(const ConfigStore& store) {
    return {
        .store = store,
        .openPorts = [] { return openSystemMIDIPorts("Velloway"); },
        .makeAdvertiser =
            [](SerialQueue& queue) { return std::make_shared<BonjourAdvertiser>(queue); },
        .makeBrowser = [](SerialQueue& queue) { return std::make_unique<BonjourBrowser>(queue); },
        .makePathMonitor =
            [](SerialQueue& queue) { return std::make_unique<NetlinkPathMonitor>(queue); },
        .loginItem = LoginItem::forRunningProgram(),
        .bundleProperties = AppInfo::properties(),
        .bundleFolder = AppInfo::bundleFolder()};
}

// Tells the user which program already runs on these settings; the exit status to end with.
int refuseHeldSettings(const SettingsLock::Result& lock, const ConfigStore& store) {
    if (const auto* holder = std::get_if<SettingsLock::Holder>(&lock)) {
        const QString line = QString::fromStdString(describeHolder(*holder, store.url()));
        std::cerr << "velloway: " << line.toStdString() << std::endl;
        Alerts::inform(QStringLiteral("Velloway's sessions are already running"), line);
        return SettingsLock::busyExitStatus;
    }
    const auto& failure = std::get<SettingsLock::Failure>(lock);
    std::cerr << "velloway: " << failure.text << std::endl;
    Alerts::inform(QStringLiteral("Couldn't open Velloway's settings"),
                   QString::fromStdString(failure.text));
    return 1;
}

// Runs the application until it quits. Quitting, however it was asked for (a signal, the Quit
// menu item, the desktop's log-out), arms `shutdown` and says goodbye to every peer first.
int runUntilQuit(const ConfigStore& store, SingleInstance& instance,
                 std::optional<ShutdownGuard>& shutdown) {
    AppDelegate delegate(desktopServices(store));
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, [&delegate, &shutdown] {
        shutdown.emplace("velloway");
        shutdown->reached("saying goodbye to every peer");
        delegate.applicationShouldTerminate();
        shutdown->goodbyesSent();
    });
    TerminationSignals stopSignals([] { QCoreApplication::quit(); });
    delegate.applicationDidFinishLaunching();
    // vellowayctl's way in, on the session bus; it ends before the delegate and its manager.
    QtMainQueue controlQueue;
    ControlService control(
        delegate.manager()->shared_from_this(), controlQueue,
        [](const std::string& line) { std::cerr << "velloway: " << line << "\n"; });
    instance.listen([&delegate](const QString& activationToken) {
        if (!activationToken.isEmpty()) {
            // Qt's Wayland platform raises the window it activates next with this token.
            qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        }
        delegate.showSettings();
    });
    const int status = QApplication::exec(); // aboutToQuit has armed `shutdown` by now
    shutdown->reached("closing the sessions and the MIDI ports");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velloway"));
    QApplication::setApplicationName(QStringLiteral("Velloway"));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QStringLiteral("velloway"));
    QApplication::setQuitOnLastWindowClosed(false); // the tray icon stays
    QApplication::setWindowIcon(QIcon(Icons::din(64, 64, Qt::darkGray)));

    SingleInstance instance;
    if (instance.askRunningToShow(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"))) {
        return 0;
    }
    const ConfigStore store = ConfigStore::inUserConfigFolder("Velloway");
    const auto lock = SettingsLock::acquire(store.url(), "velloway");
    if (!std::holds_alternative<SettingsLock>(lock)) {
        return refuseHeldSettings(lock, store);
    }

    std::optional<ShutdownGuard> shutdown;
    const int status = runUntilQuit(store, instance, shutdown);
    // What is left: the settings lock, the X and bus connections, then the static destructors,
    // the DNS-SD client's among them.
    shutdown->reached("closing the connections to the desktop and to avahi-daemon");
    return status;
}
