#include "AppDelegate.h"

#include "MainMenu.h"
#include "bridge/AppInfo.h"
#include "ui/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <iostream>

namespace velloway {

namespace {

const QString didFirstLaunchKey = QStringLiteral("didFirstLaunch");
const QString restoreKey = QStringLiteral("restoreSessionsAfterUpdate");

} // namespace

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), terminate([] { QCoreApplication::quit(); }), services_(std::move(services)),
      updater_(services_.bundleProperties, services_.bundleFolder) {}

AppDelegate::~AppDelegate() {
    statusItem_.reset();
    if (manager_) {
        manager_->stopAll();
    }
}

std::set<UUID> AppDelegate::takeLaunchSet(const AppConfig& config) {
    std::set<UUID> launch;
    for (const SessionConfig& session : config.sessions) {
        if (session.activateOnLaunch) {
            launch.insert(session.id);
        }
    }
    QSettings settings;
    if (settings.contains(restoreKey)) {
        for (const QString& text : settings.value(restoreKey).toStringList()) {
            if (const auto id = UUID::parse(text.toStdString())) {
                launch.insert(*id);
            }
        }
        settings.remove(restoreKey);
    }
    return launch;
}

void AppDelegate::applicationDidFinishLaunching() {
    // Said before the manager loads the settings and puts an unusable file aside.
    if (const auto notice = services_.store.unusableFileNotice()) {
        std::cerr << "Velloway: " << *notice << std::endl;
        Alerts::inform(QStringLiteral("Velloway couldn't read its settings"),
                       QString::fromStdString(*notice).replace(0, 1, QStringLiteral("C")) +
                           QStringLiteral("."));
    }
    manager_ =
        SessionManager::create({.main = mainQueue_,
                                .store = services_.store,
                                .ports = services_.openPorts ? services_.openPorts() : nullptr,
                                .makeAdvertiser = services_.makeAdvertiser,
                                .makeBrowser = services_.makeBrowser,
                                .makePathMonitor = services_.makePathMonitor});
    manager_->start(takeLaunchSet(manager_->config().get()));
    // Once each time saving starts to fail (the manager keeps trying), after the work that
    // saved has returned.
    saveProblemAlert_ = manager_->saveProblem().subscribe(
        [this, failing = false](const std::optional<std::string>& problem) mutable {
            if (problem && !failing) {
                QTimer::singleShot(0, this, [text = QString::fromStdString(*problem)] {
                    Alerts::inform(QStringLiteral("Velloway couldn't save its settings"), text);
                });
            }
            failing = problem.has_value();
        });

    statusItem_ = std::make_unique<StatusItemController>(manager_, updater_, services_.loginItem);
    // The delegate owns the controller, the updater and the watcher, so their hooks never
    // outlive it.
    statusItem_->openSettings = [this] { showSettings(); };
    statusItem_->showAbout = [this] { showAbout(); };
    statusItem_->quit = [this] { confirmQuit(); };
    updater_.willRelaunch = [this] { recordSessionsForRelaunch(); };
    updater_.startAutomaticChecks();
    if (services_.watchSleep) {
        sleepWatcher_ = std::make_unique<SleepWatcher>([this] { systemWillSleep(); },
                                                       [this] { systemDidWake(); });
        sleepWatcher_->start();
    }
    runFirstLaunch();
}

void AppDelegate::recordSessionsForRelaunch() {
    QStringList ids;
    for (const UUID& id : manager_->enabledSessionIDs()) {
        ids.append(QString::fromStdString(id.text()));
    }
    QSettings().setValue(restoreKey, ids);
}

void AppDelegate::runFirstLaunch() {
    QSettings settings;
    if (settings.value(didFirstLaunchKey).toBool()) {
        return;
    }
    settings.setValue(didFirstLaunchKey, true);
    if (services_.loginItem.status() != LoginItem::Status::enabled) {
        services_.loginItem.set(true); // a failure here is silent; the menu can switch it
    }
    showSettings();
}

void AppDelegate::applicationShouldTerminate() {
    if (manager_) {
        manager_->stopAll();
    }
}

void AppDelegate::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<SettingsWindow>(
            *manager_, navigation_,
            SettingsServices{updater_, services_.loginItem, services_.midiSetup});
        makeMainMenu(*settingsWindow_->menuBar(), {.showAbout = [this] { showAbout(); },
                                                   .showSettings = [this] { showSettings(); },
                                                   .checkForUpdates = [this] { checkForUpdates(); },
                                                   .hide = [this] { settingsWindow_->hide(); },
                                                   .quit = [this] { confirmQuit(); }});
        connect(settingsWindow_.get(), &SettingsWindow::closed, this,
                &AppDelegate::settingsWindowClosed);
    }
    settingsWindow_->present();
}

void AppDelegate::settingsWindowClosed() {
    manager_->stopBrowsing();
}

void AppDelegate::showAbout() {
    QMessageBox about;
    about.setWindowTitle(QStringLiteral("About Velloway"));
    about.setIconPixmap(QApplication::windowIcon().pixmap(64));
    about.setText(
        QStringLiteral("<b>Velloway</b><br>Version %1").arg(AppInfo::version().toHtmlEscaped()));
    about.setInformativeText(
        QStringLiteral("<small>Hosts and joins network MIDI sessions (RTP-MIDI) in the "
                       "background, and reconnects by itself when a peer comes back.</small>"));
    about.exec();
}

void AppDelegate::checkForUpdates() {
    updater_.offerOrCheck();
}

void AppDelegate::confirmQuit() {
    if (manager_->enabledSessionIDs().empty()) {
        terminate();
        return;
    }
    const int chosen = Alerts::ask(
        QStringLiteral("Quit Velloway?"),
        QStringLiteral("Network MIDI sessions stop until the app is opened again. To turn off "
                       "one session, click it in the menu instead."),
        {QStringLiteral("Quit"), QStringLiteral("Cancel")});
    if (chosen == 0) {
        terminate();
    }
}

void AppDelegate::systemWillSleep() {
    manager_->systemWillSleep();
}

void AppDelegate::systemDidWake() {
    manager_->reconnectAllNow();
    QTimer::singleShot(wakeRetryMilliseconds, this, [this] { manager_->reconnectAllNow(); });
}

} // namespace velloway
