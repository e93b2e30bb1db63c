#include "bridge/StatusTexts.h"

#include "support/StatusNumbers.h"

#include <QDateTime>
#include <QLocale>

namespace velloway::StatusTexts {

QString peerDetail(const PeerStatus& peer, bool sessionOn, WallClock::time_point now) {
    if (peer.connected) {
        QString line = QStringLiteral("Connected");
        if (peer.address) {
            line += QStringLiteral(" \u00B7 ") + QString::fromStdString(*peer.address);
        }
        return line + QString::fromStdString(StatusNumbers::latency(peer.latencyMs));
    }
    const QString detail = QString::fromStdString(peer.detail);
    if (sessionOn && peer.retryDate && *peer.retryDate > now) {
        const std::chrono::duration<double> wait = *peer.retryDate - now;
        return detail + QStringLiteral(" \u00B7 next try in ") +
               QString::fromStdString(StatusNumbers::countdown(wait.count()));
    }
    return detail;
}

QString participantDetail(const ParticipantStatus& participant) {
    return QString::fromStdString(participant.address +
                                  StatusNumbers::latency(participant.latencyMs));
}

QString timeOfDay(WallClock::time_point date) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QTime time = QDateTime::fromMSecsSinceEpoch(milliseconds).time();
    return QLocale::system().toString(time, QLocale::ShortFormat);
}

} // namespace velloway::StatusTexts
