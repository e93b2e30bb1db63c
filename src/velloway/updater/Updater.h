#pragma once

#include "support/Published.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

namespace velloway {

// Finds out whether a newer release has been published on the update site named in the
// bundle's information properties, and offers it. One instance per process.
class Updater : public QObject {
    Q_OBJECT
public:
    struct UpdateFile {
        QString url;
        QString signature;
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

    // From the bundle's information properties; "updates.automatic" from the user defaults.
    explicit Updater(const QJsonObject& properties, QObject* parent = nullptr);

    Published<std::optional<Latest>> available;
    Published<bool> checking{false};
    Published<std::optional<QString>> lastError;
    Published<std::optional<QDateTime>> lastChecked; // of the last successful check
    std::function<void()> willRelaunch;

    bool isConfigured() const { return site_.has_value(); }
    const QString& current() const { return current_; }
    bool automatic() const { return automatic_; }
    void setAutomatic(bool on);

    void startAutomaticChecks();
    void check(bool userInitiated);
    void offer(const Latest& latest);
    // What "Check for Updates…" does: offers the release found earlier, else checks now.
    void offerOrCheck();

    // Accepted sites: https anywhere, plain http only to this machine (the host exactly
    // "localhost" or "127.0.0.1"). Spaces and tabs around the text are ignored.
    static std::optional<QUrl> acceptedSite(const QString& text);
    static bool isNewer(const QString& a, const QString& b);

private:
    void finishCheck(QNetworkReply* reply, bool userInitiated);

    std::optional<QUrl> site_;
    QString current_;
    bool automatic_ = true;
    QNetworkAccessManager network_;
    QTimer daily_;
};

} // namespace velloway
