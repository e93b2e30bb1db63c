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
// nothing was changed and offers the manual download, and leaves no download on disk.
//
// The archive's address obeys the update site's rule (https, or plain http on this machine),
// redirects included. A download cut short, or one that grows past the feed's "length" (or
// past `sizeCap` when the feed states none), is abandoned as a network failure; only a
// complete download is checked.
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

    // The largest archive accepted from a feed that does not state its size: several times
    // the size of a release.
    static constexpr qint64 sizeCap = 256 * 1024 * 1024;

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
    void received();
    void downloaded();
    // Why the finished download can't be checked, if it can't.
    std::optional<QString> downloadProblem(const QNetworkReply& reply) const;
    // Ends the download early for `problem`, reported when the reply finishes.
    void abandon(const QString& problem);
    void checkAndStage();
    void staged();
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
    // What the check of the download found; read once the checker has ended. A staged copy
    // not installed yet is discarded when the session ends (the application quitting).
    std::optional<std::variant<UpdateInstall::Staged, UpdateInstall::Failure>> checked_;
    qint64 written_ = 0;
    std::optional<QString> abandoned_;
    bool canceled_ = false;
    std::thread checker_;
};

} // namespace velloway
