#include "bridge/StatusTexts.h"

#include <QDateTime>
#include <QLocale>
#include <cmath>

namespace velloway::StatusTexts {

QString latency(const std::optional<double>& milliseconds) {
    if (!milliseconds) {
        return {};
    }
    return QStringLiteral(" \u00B7 %1 ms").arg(*milliseconds, 0, 'f', 1);
}

QString countdown(double seconds) {
    const auto whole = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    const auto twoDigits = [](long long value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3").arg(hours).arg(twoDigits(minutes), twoDigits(rest));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(twoDigits(rest));
}

QString peerDetail(const PeerStatus& peer, bool sessionOn, WallClock::time_point now) {
    if (peer.connected) {
        QString line = QStringLiteral("Connected");
        if (peer.address) {
            line += QStringLiteral(" \u00B7 ") + QString::fromStdString(*peer.address);
        }
        return line + latency(peer.latencyMs);
    }
    const QString detail = QString::fromStdString(peer.detail);
    if (sessionOn && peer.retryDate && *peer.retryDate > now) {
        const std::chrono::duration<double> wait = *peer.retryDate - now;
        return detail + QStringLiteral(" \u00B7 next try in ") + countdown(wait.count());
    }
    return detail;
}

QString participantDetail(const ParticipantStatus& participant) {
    return QString::fromStdString(participant.address) + latency(participant.latencyMs);
}

QString timeOfDay(WallClock::time_point date) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return QLocale::system().toString(time, QLocale::ShortFormat);
}

} // namespace velloway::StatusTexts
