#pragma once

#include "StatusItemController.h"
#include "bridge/LoginItem.h"
#include "bridge/QtMainQueue.h"
#include "bridge/SettingsNavigation.h"
#include "bridge/SleepWatcher.h"
#include "config/AudioMIDISetupImport.h"
#include "hosting/SessionManager.h"
#include "settings/SettingsWindow.h"
#include "updater/Updater.h"

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <memory>
#include <set>

namespace velloway {

// The application's composition root and its answer to the desktop's life cycle: it makes
// the engine, turns on the sessions that should run, puts up the tray icon, follows sleep
// and wake, opens the settings window on demand and asks before quitting while sessions run.
// Everything here runs on the GUI thread.
class AppDelegate : public QObject {
public:
    struct Services {
        ConfigStore store;
        // Opens the MIDI client; none: sessions run without virtual ports.
        std::function<std::shared_ptr<MIDIPorts>()> openPorts;
        std::function<std::shared_ptr<Advertiser>(SerialQueue&)> makeAdvertiser;
        std::function<std::unique_ptr<NetworkBrowser>(SerialQueue&)> makeBrowser;
        std::function<std::unique_ptr<PathMonitor>(SerialQueue&)> makePathMonitor;
        LoginItem loginItem;
        QJsonObject bundleProperties; // the bundle's Info.json
        QString bundleFolder;         // the folder an update replaces
        bool watchSleep = true;       // follow logind's sleep and wake
        // The system's network MIDI setup to import from; Linux has none.
        std::shared_ptr<const MIDISetupSource> midiSetup = std::make_shared<NoMIDISetup>();
    };

    static constexpr int wakeRetryMilliseconds = 5'000;

    explicit AppDelegate(Services services, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Every termination passes here: all sessions stop (goodbyes sent) before the end.
    void applicationShouldTerminate();
    void showSettings();
    void showAbout();
    void checkForUpdates();
    void confirmQuit();
    // Sleep and wake as logind announces them.
    void systemWillSleep();
    void systemDidWake();

    // Ends the application; by default the Qt event loop's quit.
    std::function<void()> terminate;

    SessionManager* manager() const { return manager_.get(); }
    StatusItemController* statusItem() const { return statusItem_.get(); }
    SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    Updater& updater() { return updater_; }
    SettingsNavigation& navigation() { return navigation_; }

    // The sessions to turn on at launch: those marked so, plus those an update relaunch
    // recorded in "restoreSessionsAfterUpdate" (which is removed; texts that are not UUIDs
    // are skipped).
    static std::set<UUID> takeLaunchSet(const AppConfig& config);

private:
    void recordSessionsForRelaunch();
    void runFirstLaunch();
    void settingsWindowClosed();

    Services services_;
    QtMainQueue mainQueue_;
    std::shared_ptr<SessionManager> manager_;
    Subscription saveProblemAlert_;
    std::unique_ptr<StatusItemController> statusItem_;
    SettingsNavigation navigation_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<SleepWatcher> sleepWatcher_;
    Updater updater_;
};

} // namespace velloway
