#include "updater/UpdateSession.h"

#include "ui/Alerts.h"
#include "ui/PlainText.h"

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

// Writes all of `bytes`; false with the file's error (a full disk, say) when a write fails.
// A short write is followed by another, which then reports why.
bool writeAll(QFile& file, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 wrote = file.write(bytes.constData() + done, bytes.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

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
    if (checked_) {
        if (const auto* staged = std::get_if<UpdateInstall::Staged>(&*checked_)) {
            staged->discard();
        }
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
    if (!Updater::acceptedSite(release_.file.url)) {
        fail(QStringLiteral("The update's address isn't secure: it must use https."));
        return;
    }
    showPanel();
    step(QStringLiteral("Downloading Velloway %1\u2026").arg(release_.latest.version), true);
    zip_.setFileName(temporaryArchivePath());
    // Unbuffered, so that a full disk shows at the write that runs into it.
    if (!zip_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(QStringLiteral("Couldn't save the download: ") + zip_.errorString());
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(downloadTimeoutMilliseconds);
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (Updater::acceptedSite(target.toString())) {
            emit reply_->redirectAllowed();
        } else {
            abandon(QStringLiteral("The update's address isn't secure: it must use https."));
        }
    });
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateSession::received);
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
    label_ = new PlainLabel(panel.get());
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

void UpdateSession::received() {
    if (abandoned_) {
        return;
    }
    const QByteArray bytes = reply_->readAll();
    const qint64 bound = release_.file.length.value_or(sizeCap);
    if (written_ + bytes.size() > bound) {
        abandon(
            QStringLiteral("The download is larger than the release (over %1 bytes).").arg(bound));
        return;
    }
    if (!writeAll(zip_, bytes)) {
        abandon(QStringLiteral("Couldn't save the download: ") + zip_.errorString());
        return;
    }
    written_ += bytes.size();
}

void UpdateSession::abandon(const QString& problem) {
    abandoned_ = problem;
    reply_->abort(); // finishes the reply, which reports the problem
}

std::optional<QString> UpdateSession::downloadProblem(const QNetworkReply& reply) const {
    if (abandoned_) {
        return abandoned_;
    }
    if (Updater::failedInTransport(reply)) {
        return Updater::transportProblem(reply);
    }
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        return QStringLiteral("The download failed (%1).").arg(status);
    }
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != written_) {
        return QStringLiteral("The download was cut short (%1 of %2 bytes arrived).")
            .arg(written_)
            .arg(announced.toLongLong());
    }
    return std::nullopt;
}

void UpdateSession::downloaded() {
    QNetworkReply* reply = reply_;
    if (reply->isOpen() && reply->bytesAvailable() > 0) {
        received();
    }
    reply_.clear();
    reply->deleteLater();
    if (canceled_) {
        zip_.remove();
        return;
    }
    const auto problem = downloadProblem(*reply);
    zip_.close();
    if (problem) {
        zip_.remove();
        fail(*problem);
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
        checked_ = std::move(result);
        // The destructor joins this thread, so the session is alive to receive the result.
        QMetaObject::invokeMethod(this, &UpdateSession::staged, Qt::QueuedConnection);
    });
}

void UpdateSession::staged() {
    checker_.join();
    const auto result = std::move(*checked_);
    checked_.reset();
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
