#pragma once

#include "support/Published.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace velloway {

class UpdateSession;

// Finds out whether a newer release has been published on the update site named in the
// bundle's information properties, and offers it. One instance per process.
class Updater : public QObject {
    Q_OBJECT
public:
    struct UpdateFile {
        QString url;
        QString signature;
        // The archive's size in bytes, when the feed states it ("length"); the download is
        // abandoned once it grows past it.
        std::optional<qint64> length;
        bool operator==(const UpdateFile&) const = default;
    };
    // The release feed, "downloads/latest.json" on the update site.
    struct Latest {
        QString version;
        QString notes;
        QString url;
        QString page;
        std::optional<UpdateFile> update;
        bool operator==(const Latest&) const = default;
        // The feed's record; none when a required key is missing or of the wrong type.
        static std::optional<Latest> decode(const QByteArray& json);
    };

    // From the information properties of the bundle in the folder `bundle`;
    // "updates.automatic" from the user defaults.
    Updater(const QJsonObject& properties, QString bundle, QObject* parent = nullptr);
    ~Updater() override;

    Published<std::optional<Latest>> available;
    Published<bool> checking{false};
    Published<std::optional<QString>> lastError;
    Published<std::optional<QDateTime>> lastChecked; // of the last successful check
    std::function<void()> willRelaunch;

    bool isConfigured() const { return site_.has_value(); }
    bool isRelaunching() const { return isRelaunching_; }
    const QString& current() const { return current_; }
    // The release-signing key (Base64 of 32 bytes); none when missing or malformed, which
    // leaves only the manual download.
    const std::optional<QString>& publicKey() const { return publicKey_; }
    // The download in progress, if any.
    UpdateSession* session() const { return session_.get(); }
    bool automatic() const { return automatic_; }
    void setAutomatic(bool on);

    void startAutomaticChecks();
    void check(bool userInitiated);
    void offer(const Latest& latest);
    // Whether `latest` can be installed over the running copy: it has an update file, the key
    // is there, and the bundle can be replaced where it is.
    bool canInstall(const Latest& latest) const;
    // What "Check for Updates…" does: offers the release found earlier, else checks now.
    void offerOrCheck();

    // Accepted sites: https anywhere, plain http only to this machine (the host exactly
    // "localhost" or "127.0.0.1"). Spaces and tabs around the text are ignored.
    static std::optional<QUrl> acceptedSite(const QString& text);
    static bool isNewer(const QString& a, const QString& b);
    // Whether the request failed on the way (no answer, or an answer cut short) rather than
    // being answered with an HTTP error.
    static bool failedInTransport(const QNetworkReply& reply);
    // What went wrong with a request that failed on the way. Qt ends a request that ran into
    // its time-out as cancelled; the user reads that it timed out.
    static QString transportProblem(const QNetworkReply& reply);

private:
    void finishCheck(QNetworkReply* reply, bool userInitiated);
    void install(const Latest& latest);
    void endSession();

    std::optional<QUrl> site_;
    QString current_;
    std::optional<QString> publicKey_;
    QString bundleID_;
    QString bundle_;
    bool isRelaunching_ = false;
    bool automatic_ = true;
    QNetworkAccessManager network_;
    QTimer daily_;
    // After the network: a session ends before the requests it made.
    std::unique_ptr<UpdateSession> session_;
};

} // namespace velloway
