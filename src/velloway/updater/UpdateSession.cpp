#include "updater/UpdateSession.h"

#include "settings/Alerts.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QNetworkReply>
#include <QUuid>
#include <QVBoxLayout>

namespace velloway {

namespace {

constexpr int barSteps = 1000;
constexpr int downloadTimeoutMilliseconds = 15'000;

// The progress panel: a title bar only; the window manager's close does nothing and Escape
// does what the Cancel button does, only while that is enabled. Closes that come from the
// application itself (quitting, a termination signal) are let through, or they would stop
// the quit.
class Panel : public QDialog {
public:
    std::function<void()> escape;

    void reject() override { escape(); }

protected:
    void closeEvent(QCloseEvent* event) override { event->setAccepted(!event->spontaneous()); }
};

QString temporaryArchivePath() {
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("VLW-update-%1.zip")
                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

} // namespace

UpdateSession::UpdateSession(Release release, QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), terminate([] { QCoreApplication::quit(); }), release_(std::move(release)),
      network_(network) {}

UpdateSession::~UpdateSession() {
    if (checker_.joinable()) {
        checker_.join();
    }
    if (reply_) {
        // Quietly: an aborted reply reports its end, which must not reach a session that is
        // going away.
        reply_->disconnect(this);
        reply_->abort();
    }
    if (zip_.exists()) {
        zip_.remove();
    }
}

void UpdateSession::start() {
    const QUrl url(release_.file.url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        fail(QStringLiteral("The update's address is invalid."));
        return;
    }
    showPanel();
    step(QStringLiteral("Downloading Velloway %1\u2026").arg(release_.latest.version), true);
    zip_.setFileName(temporaryArchivePath());
    if (!zip_.open(QIODevice::WriteOnly)) {
        fail(zip_.errorString());
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(downloadTimeoutMilliseconds);
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::readyRead, this, [this] { zip_.write(reply_->readAll()); });
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0 && bar_->maximum() > 0) {
            bar_->setValue(static_cast<int>(received * barSteps / total));
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &UpdateSession::downloaded);
}

void UpdateSession::showPanel() {
    auto panel = std::make_unique<Panel>();
    panel->escape = [this] {
        if (cancelButton_->isEnabled()) {
            cancel();
        }
    };
    panel->setWindowTitle(QStringLiteral("Updating Velloway"));
    panel->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint);
    panel->setFixedSize(400, 120);
    label_ = new QLabel(panel.get());
    bar_ = new QProgressBar(panel.get());
    bar_->setFixedWidth(360);
    bar_->setTextVisible(false);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), panel.get());
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &UpdateSession::cancel);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancelButton_);
    auto* column = new QVBoxLayout(panel.get());
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 16);
    column->addWidget(label_);
    column->addWidget(bar_);
    column->addLayout(row);
    panel_ = std::move(panel);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void UpdateSession::step(const QString& text, bool cancellable) {
    label_->setText(text);
    // A range of 0 to 0 is Qt's indeterminate, animated bar.
    bar_->setRange(0, cancellable ? barSteps : 0);
    cancelButton_->setEnabled(cancellable);
}

void UpdateSession::cancel() {
    if (canceled_ || !reply_) {
        return;
    }
    canceled_ = true;
    reply_->abort();
    closePanel();
    finished();
}

void UpdateSession::downloaded() {
    QNetworkReply* reply = reply_;
    reply_.clear();
    reply->deleteLater();
    if (reply->isOpen()) {
        zip_.write(reply->readAll());
    }
    zip_.close();
    if (canceled_) {
        zip_.remove();
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        zip_.remove();
        fail(reply->error() != QNetworkReply::NoError && status == 0
                 ? Updater::transportProblem(*reply)
                 : QStringLiteral("The download failed (%1).").arg(status));
        return;
    }
    step(QStringLiteral("Checking the download\u2026"), false);
    checkAndStage();
}

void UpdateSession::checkAndStage() {
    // The archive's signature first: nothing is unpacked from an archive that isn't genuine.
    checker_ = std::thread([this, zip = zip_.fileName(), release = release_] {
        std::variant<UpdateInstall::Staged, UpdateInstall::Failure> result =
            UpdateInstall::Failure::notGenuine();
        if (UpdateInstall::verify(zip, release.file.signature, release.publicKey)) {
            result = UpdateInstall::stage(zip, release.bundle, release.bundleID,
                                          release.latest.version, release.publicKey);
        }
        QFile::remove(zip);
        // The destructor joins this thread, so the session is alive to receive the result.
        QMetaObject::invokeMethod(
            this, [this, result] { staged(result); }, Qt::QueuedConnection);
    });
}

void UpdateSession::staged(
    const std::variant<UpdateInstall::Staged, UpdateInstall::Failure>& result) {
    checker_.join();
    if (const auto* failure = std::get_if<UpdateInstall::Failure>(&result)) {
        fail(failure->description);
        return;
    }
    install(std::get<UpdateInstall::Staged>(result));
}

void UpdateSession::install(const UpdateInstall::Staged& staged) {
    step(QStringLiteral("Installing\u2026"), false);
    if (const auto error = UpdateInstall::replace(release_.bundle, staged)) {
        fail(QStringLiteral("Couldn't replace the app: ") + *error);
        return;
    }
    relaunch();
}

void UpdateSession::relaunch() {
    step(QStringLiteral("Restarting\u2026"), false);
    if (UpdateInstall::startRelaunch(QCoreApplication::applicationPid(), release_.bundle)) {
        willRelaunch();
        closePanel();
        terminate();
        return;
    }
    closePanel();
    Alerts::inform(QStringLiteral("The update is installed"),
                   QStringLiteral("Quit Velloway and open it again to start version %1.")
                       .arg(release_.latest.version));
    finished();
}

void UpdateSession::fail(const QString& message) {
    closePanel();
    const int chosen = Alerts::ask(
        QStringLiteral("Couldn't install the update"),
        message + QStringLiteral("\n\nNothing was changed. You can download the new version and "
                                 "install it by hand instead."),
        {QStringLiteral("Download Manually"), QStringLiteral("OK")});
    if (chosen == 0) {
        openDownload();
    }
    finished();
}

void UpdateSession::closePanel() {
    if (panel_) {
        panel_->hide();
        panel_.release()->deleteLater();
        label_ = nullptr;
        bar_ = nullptr;
        cancelButton_ = nullptr;
    }
}

void UpdateSession::openDownload() const {
    const QUrl url(release_.latest.url);
    if (url.isValid()) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace velloway
