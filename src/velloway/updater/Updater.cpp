#include "updater/Updater.h"

#include "bridge/AppInfo.h"
#include "support/LinuxWording.h"
#include "ui/Alerts.h"
#include "updater/Signing.h"
#include "updater/UpdateInstall.h"
#include "updater/UpdateSession.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace velloway {

namespace {

const QString automaticKey = QStringLiteral("updates.automatic");
constexpr int firstCheckMilliseconds = 3'000;
constexpr int dailyMilliseconds = 86'400'000;
constexpr int feedTimeoutMilliseconds = 15'000;

// `text` without the characters of `strip` at either end.
QString trimmedOf(QString text, const QString& strip) {
    while (!text.isEmpty() && strip.contains(text.front())) {
        text.remove(0, 1);
    }
    while (!text.isEmpty() && strip.contains(text.back())) {
        text.chop(1);
    }
    return text;
}

std::vector<long long> versionNumbers(const QString& version) {
    const QString text = trimmedOf(version, QStringLiteral("vV "));
    std::vector<long long> numbers;
    for (const QString& piece : text.split('.', Qt::SkipEmptyParts)) {
        bool isNumber = false;
        const long long value = piece.toLongLong(&isNumber);
        numbers.push_back(isNumber && !piece.startsWith('+') && !piece.startsWith('-') ? value : 0);
    }
    return numbers;
}

std::optional<QString> requiredText(const QJsonObject& object, const QString& key) {
    const auto value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// An optional key: absent is fine, present it must be text.
bool optionalText(const QJsonObject& object, const QString& key, QString& into) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return true;
    }
    into = value.toString();
    return value.isString();
}

// A Base64 text of exactly 32 bytes (an Ed25519 public key), trimmed of spaces and tabs.
std::optional<QString> publicKeyFrom(const QJsonValue& value) {
    const QString text = trimmedOf(value.toString(), QStringLiteral(" \t"));
    const auto key = Signing::decodeBase64(text);
    return key && key->size() == 32 ? std::optional(text) : std::nullopt;
}

// An optional size in bytes: absent is fine, present it must be a positive whole number. The
// outer optional is empty when the value is unusable.
std::optional<std::optional<qint64>> optionalLength(const QJsonObject& object) {
    const auto value = object.value("length");
    if (value.isUndefined() || value.isNull()) {
        return std::optional<qint64>();
    }
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 1 || number > 9e15 || number != std::floor(number)) {
        return std::nullopt;
    }
    return std::optional(static_cast<qint64>(number));
}

// Why a copy in a writable folder still can't update itself.
const QString noExchangeHint =
    QStringLiteral(" Updates can't install by themselves here: the file system of this app's "
                   "folder can't swap folders in one step (as on NFS, FUSE or exFAT). They install "
                   "with one click once the app is in a folder on a local disk.");

QString cutNotes(const QString& notes) {
    return notes.size() > 900 ? notes.left(900) + QStringLiteral("\u2026") : notes;
}

} // namespace

std::optional<Updater::Latest> Updater::Latest::decode(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject feed = document.object();
    Latest latest;
    const auto version = requiredText(feed, "version");
    const auto url = requiredText(feed, "url");
    if (!version || !url || !optionalText(feed, "notes", latest.notes) ||
        !optionalText(feed, "page", latest.page)) {
        return std::nullopt;
    }
    latest.version = *version;
    latest.url = *url;
    const auto update = feed.value("update");
    if (!update.isUndefined() && !update.isNull()) {
        const auto fileURL = requiredText(update.toObject(), "url");
        const auto signature = requiredText(update.toObject(), "signature");
        const auto length = optionalLength(update.toObject());
        if (!update.isObject() || !fileURL || !signature || !length) {
            return std::nullopt;
        }
        latest.update = UpdateFile{*fileURL, *signature, *length};
    }
    return latest;
}

Updater::Updater(const QJsonObject& properties, QString bundle, QObject* parent)
    : QObject(parent), site_(acceptedSite(properties.value("VLWUpdateURL").toString())),
      current_(AppInfo::versionFrom(properties)),
      publicKey_(publicKeyFrom(properties.value("VLWUpdatePublicKey"))),
      bundleID_(properties.value("CFBundleIdentifier").toString()), bundle_(std::move(bundle)) {
    const QVariant stored = QSettings().value(automaticKey);
    automatic_ =
        stored.typeId() == QMetaType::Bool ? stored.toBool() : !stored.isValid() || stored.toBool();
    daily_.setInterval(dailyMilliseconds);
    connect(&daily_, &QTimer::timeout, this, [this] {
        if (automatic_) {
            check(false);
        }
    });
}

Updater::~Updater() = default;

void Updater::setAutomatic(bool on) {
    automatic_ = on;
    QSettings().setValue(automaticKey, on);
}

std::optional<QUrl> Updater::acceptedSite(const QString& text) {
    const QUrl url(trimmedOf(text, QStringLiteral(" \t")), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool onThisMachine = host == "localhost" || host == "127.0.0.1";
    if (scheme == "https" || (scheme == "http" && onThisMachine)) {
        return url;
    }
    return std::nullopt;
}

bool Updater::isNewer(const QString& a, const QString& b) {
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const long long x = i < left.size() ? left[i] : 0;
        const long long y = i < right.size() ? right[i] : 0;
        if (x != y) {
            return x > y;
        }
    }
    return false;
}

bool Updater::failedInTransport(const QNetworkReply& reply) {
    // Qt numbers the errors of the connection and the proxy below those of HTTP answers.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply.error() != QNetworkReply::NoError &&
           (status == 0 || reply.error() < QNetworkReply::ContentAccessDenied);
}

QString Updater::transportProblem(const QNetworkReply& reply) {
    const bool timedOut = reply.error() == QNetworkReply::OperationCanceledError ||
                          reply.error() == QNetworkReply::TimeoutError;
    return timedOut ? QStringLiteral("The request timed out.") : reply.errorString();
}

void Updater::startAutomaticChecks() {
    UpdateInstall::removeLeftovers(bundle_);
    if (!site_) {
        return;
    }
    QTimer::singleShot(firstCheckMilliseconds, this, [this] {
        if (automatic_) {
            check(false);
        }
    });
    daily_.start();
}

void Updater::check(bool userInitiated) {
    if (!site_) {
        if (userInitiated) {
            Alerts::inform(QStringLiteral("Updates aren't set up"),
                           QStringLiteral("This build of Velloway doesn't have an update site."));
        }
        return;
    }
    if (checking.get() || session_) {
        return;
    }
    checking.set(true);
    QUrl feed = *site_;
    QString path = feed.path();
    if (!path.endsWith('/')) {
        path += '/';
    }
    feed.setPath(path + QStringLiteral("downloads/latest.json"));
    QNetworkRequest request(feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(feedTimeoutMilliseconds);
    QNetworkReply* reply = network_.get(request);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, userInitiated] { finishCheck(reply, userInitiated); });
}

void Updater::finishCheck(QNetworkReply* reply, bool userInitiated) {
    reply->deleteLater();
    checking.set(false);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto latest = Latest::decode(reply->isOpen() ? reply->readAll() : QByteArray());
    if (latest && status == 200 && reply->error() == QNetworkReply::NoError) {
        lastError.set(std::nullopt);
        lastChecked.set(QDateTime::currentDateTime());
        available.set(isNewer(latest->version, current_) ? latest : std::nullopt);
        if (!userInitiated) {
            return;
        }
        if (available.get()) {
            offer(*available.get());
        } else {
            Alerts::inform(QStringLiteral("You're up to date"),
                           QStringLiteral("Velloway %1 is the newest version.").arg(current_));
        }
        return;
    }
    // A body cut short is the connection's fault, whatever the status said before it.
    const QString problem =
        failedInTransport(*reply) ? transportProblem(*reply)
        : status == 404
            ? QStringLiteral("No release has been published yet.")
            : QStringLiteral("The update site answered with an error (%1).").arg(status);
    lastError.set(problem);
    if (userInitiated) {
        Alerts::inform(QStringLiteral("Couldn't check for updates"), problem);
    }
}

void Updater::offerOrCheck() {
    if (const auto& found = available.get()) {
        offer(*found);
    } else {
        check(true);
    }
}

bool Updater::canInstall(const Latest& latest) const {
    return latest.update && publicKey_ && UpdateInstall::canReplace(bundle_);
}

void Updater::offer(const Latest& latest) {
    const bool installable = canInstall(latest);
    QString text = QStringLiteral("You have version %1.").arg(current_);
    const QString notes = latest.notes.trimmed();
    if (!notes.isEmpty()) {
        text += QStringLiteral("\n\nWhat's new:\n") + cutNotes(notes);
    }
    if (installable) {
        text += QStringLiteral("\n\nInstall and Relaunch downloads it, checks it's a genuine "
                               "release, replaces this copy and restarts the app. Network MIDI "
                               "stops for a few seconds, then your sessions come back on by "
                               "themselves.");
    } else {
        text += QString::fromStdString(LinuxWording::manualUpdateHint);
        if (latest.update && publicKey_) {
            text +=
                UpdateInstall::replaceProblem(bundle_) == UpdateInstall::ReplaceProblem::noExchange
                    ? noExchangeHint
                    : QString::fromStdString(LinuxWording::oneClickUpdateHint);
        }
    }
    const QString first =
        installable ? QStringLiteral("Install and Relaunch") : QStringLiteral("Download");
    const int chosen = Alerts::ask(QStringLiteral("Velloway %1 is available").arg(latest.version),
                                   text, {first, QStringLiteral("Later")});
    if (chosen != 0) {
        return;
    }
    if (installable) {
        install(latest);
    } else if (const QUrl url(latest.url); url.isValid()) {
        QDesktopServices::openUrl(url);
    }
}

void Updater::install(const Latest& latest) {
    if (!latest.update || !publicKey_ || session_) {
        return;
    }
    session_ = std::make_unique<UpdateSession>(
        UpdateSession::Release{latest, *latest.update, *publicKey_, bundleID_, bundle_}, network_);
    session_->willRelaunch = [this] {
        isRelaunching_ = true;
        if (willRelaunch) {
            willRelaunch();
        }
    };
    session_->finished = [this] { endSession(); };
    session_->start();
}

// The session calls this from its own code, so it is deleted once that has returned.
void Updater::endSession() {
    if (session_) {
        session_.release()->deleteLater();
    }
}

} // namespace velloway
