#pragma once

#include "AppDelegate.h"
#include "helpers/ComingAndGoingMIDI.h"
#include "helpers/Ports.h"
#include "midi/LocalMIDIService.h"
#include "transport/Advertiser.h"
#include "transport/UDPSocketPair.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

// The application's delegate on settings, user defaults and an autostart folder of the
// test's own, with the in-process MIDI backend and no DNS-SD; sessions bind real loopback
// ports.
namespace velloway::test {

inline SessionConfig sessionOnFreePort(const std::string& name, bool activateOnLaunch = false) {
    SessionConfig session;
    session.id = UUID::random();
    session.name = name;
    session.port = freePortPair();
    session.activateOnLaunch = activateOnLaunch;
    return session;
}

// Registers every session under its name with " (2)" added, as DNS-SD does on a clash.
class RenamingAdvertiser : public Advertiser {
public:
    explicit RenamingAdvertiser(SerialQueue& queue) : queue_(queue) {}
    std::unique_ptr<Advertisement> advertise(const std::string& name, std::uint16_t,
                                             std::function<void(Result)> onResult) override {
        queue_.post([name, onResult] { onResult(name + " (2)"); });
        return std::make_unique<Nothing>();
    }

private:
    struct Nothing : Advertisement {
        void stop() override {}
    };
    SerialQueue& queue_;
};

class AppWorld {
public:
    AppWorld() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings().clear();
    }

    ConfigStore store() const { return ConfigStore(folder.filePath("Velloway").toStdString()); }
    LoginItem loginItem() const {
        return LoginItem(folder.filePath("autostart"), QCoreApplication::applicationFilePath());
    }
    void writeSessions(std::vector<SessionConfig> sessions) const {
        store().save(AppConfig{std::move(sessions)});
    }
    // A delegate as the program makes it, not launched yet; `terminated` counts its ends.
    std::unique_ptr<AppDelegate> delegate() {
        AppDelegate::Services services{.store = store(),
                                       .openPorts = openPorts,
                                       .makeAdvertiser = makeAdvertiser,
                                       .makeBrowser = makeBrowser,
                                       .makePathMonitor = nullptr,
                                       .loginItem = loginItem(),
                                       .bundleProperties = bundleProperties,
                                       .bundleFolder = bundleFolder,
                                       .watchSleep = false,
                                       .midiSetup = midiSetup};
        auto made = std::make_unique<AppDelegate>(std::move(services));
        made->terminate = [this] { ++terminated; };
        return made;
    }
    // Marks the first launch as done, so no settings window opens.
    void skipFirstLaunch() const { QSettings().setValue("didFirstLaunch", true); }

    QTemporaryDir folder;
    int terminated = 0;
    QJsonObject bundleProperties; // the bundle's Info.json
    QString bundleFolder = folder.filePath("Velloway");
    std::shared_ptr<const MIDISetupSource> midiSetup = std::make_shared<NoMIDISetup>();
    // The program's MIDI client: the in-process system by default.
    std::function<std::shared_ptr<MIDIPorts>()> openPorts = [] {
        return std::make_shared<MIDIPorts>(std::make_shared<LocalMIDIService>(), "Velloway");
    };
    // DNS-SD for the sessions and for finding others; none by default.
    std::function<std::shared_ptr<Advertiser>(SerialQueue&)> makeAdvertiser;
    std::function<std::unique_ptr<NetworkBrowser>(SerialQueue&)> makeBrowser;
};

// Clicks `button` on the next alert that opens; `seen` receives the alert's texts.
inline void answerNextAlert(const QString& button, QStringList* seen = nullptr) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (seen) {
            *seen << box->text() << box->informativeText();
            for (auto* candidate : box->buttons()) {
                *seen << candidate->text();
            }
        }
        for (auto* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
            }
        }
        timer->deleteLater();
    });
    timer->start(10);
}

} // namespace velloway::test
