#pragma once

#include "updater/UpdateInstall.h"
#include "updater/Updater.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <thread>

class QNetworkReply;

namespace velloway {

// Carries one accepted release from download to relaunch: a small progress panel, the
// download into a temporary "VLW-update-<uuid>.zip", the signature check and staging off the
// GUI thread, then the swap and the relaunch. Every failure ends in one alert that says
// nothing was changed and offers the manual download.
class UpdateSession : public QObject {
    Q_OBJECT
public:
    struct Release {
        Updater::Latest latest;
        Updater::UpdateFile file;
        QString publicKey; // Base64, the running copy's
        QString bundleID;
        QString bundle; // the running bundle's folder
    };

    UpdateSession(Release release, QNetworkAccessManager& network, QObject* parent = nullptr);
    ~UpdateSession() override;

    // Called just before the application ends to relaunch.
    std::function<void()> willRelaunch;
    // Called once when the session ends without relaunching (failure or cancel).
    std::function<void()> finished;
    // Ends the application for the relaunch; by default the Qt event loop's quit.
    std::function<void()> terminate;

    void start();
    // The panel's Cancel button or Escape, only while downloading.
    void cancel();

    QDialog* panel() const { return panel_.get(); }

private:
    void showPanel();
    void step(const QString& text, bool cancellable);
    void downloaded();
    void checkAndStage();
    void staged(const std::variant<UpdateInstall::Staged, UpdateInstall::Failure>& result);
    void install(const UpdateInstall::Staged& staged);
    void relaunch();
    void fail(const QString& message);
    void closePanel();
    void openDownload() const;

    Release release_;
    QNetworkAccessManager& network_;
    std::unique_ptr<QDialog> panel_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QFile zip_;
    bool canceled_ = false;
    std::thread checker_;
};

} // namespace velloway
