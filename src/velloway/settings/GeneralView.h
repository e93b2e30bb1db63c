#pragma once

#include "bridge/LoginItem.h"
#include "bridge/ManagerSignals.h"
#include "config/AudioMIDISetupImport.h"
#include "updater/Updater.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace velloway {

// The settings window's general pane: open at login, the version and update checks, the
// import of a system network MIDI setup (only where there is one), the warning while DNS-SD is
// unavailable, and a guide to the tray icon's dot.
class GeneralView : public QWidget {
    Q_OBJECT
public:
    GeneralView(SessionManager& manager, Updater& updater, LoginItem loginItem,
                std::shared_ptr<const MIDISetupSource> midiSetup, QWidget* parent = nullptr);

    // The update status row's text, from the updater's published state.
    static QString updateStatus(const Updater& updater);

    QCheckBox* openAtLogin() const { return openAtLogin_; }
    QCheckBox* automaticChecks() const { return automatic_; }
    QLabel* updateStatusLabel() const { return status_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* checkNowButton() const { return checkNow_; }
    QProgressBar* spinner() const { return spinner_; }
    QGroupBox* discoverySection() const { return discovery_; }
    QGroupBox* importSection() const { return import_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeStartup();
    QWidget* makeUpdates();
    QWidget* makeImport();
    QWidget* makeDiscovery();
    QWidget* makeGuide();
    void openAtLoginChanged(bool on);
    void refreshUpdates();
    void refreshDiscovery();

    SessionManager& manager_;
    Updater& updater_;
    LoginItem loginItem_;
    std::shared_ptr<const MIDISetupSource> midiSetup_;
    ManagerSignals signals_;
    std::vector<Subscription> subscriptions_;

    QCheckBox* openAtLogin_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QGroupBox* import_ = nullptr;
    QGroupBox* discovery_ = nullptr;
};

} // namespace velloway
