#include "bridge/SessionPaneModels.h"

#include "bridge/StatusTexts.h"
#include "hosting/SessionManager.h"

#include <algorithm>

namespace velloway {

SessionStatus publishedStatus(const SessionManager& manager, const UUID& id) {
    const auto& statuses = manager.statuses().get();
    const auto found = std::ranges::find(statuses, id, &SessionStatus::id);
    if (found != statuses.end()) {
        return *found;
    }
    SessionStatus plain;
    plain.id = id;
    return plain;
}

PeerListModel::PeerListModel(SessionManager& manager, const UUID& id, QObject* parent)
    : SessionListModel(manager, id, parent) {
    refresh();
}

std::vector<PeerListRow> PeerListModel::rowsOf(const SessionStatus& status) const {
    std::vector<PeerListRow> rows;
    for (const PeerStatus& peer : status.peers) {
        rows.push_back({peer, status.enabled});
    }
    return rows;
}

QVariant PeerListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const PeerListRow& shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(shown.peer.name);
    case Qt::AccessibleDescriptionRole:
    case detailRole:
        return StatusTexts::peerDetail(shown.peer, shown.sessionOn, now());
    default:
        return {};
    }
}

void PeerListModel::countdownsTicked() {
    for (int number = 0; number < rowCount(); ++number) {
        if (row(number).peer.retryDate) {
            emit dataChanged(index(number), index(number), {detailRole});
        }
    }
}

ParticipantListModel::ParticipantListModel(SessionManager& manager, const UUID& id, QObject* parent)
    : SessionListModel(manager, id, parent) {
    refresh();
}

std::vector<ParticipantStatus> ParticipantListModel::rowsOf(const SessionStatus& status) const {
    return status.participants;
}

QVariant ParticipantListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const ParticipantStatus& shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(shown.name);
    case Qt::AccessibleDescriptionRole:
    case detailRole:
        return StatusTexts::participantDetail(shown);
    default:
        return {};
    }
}

ActivityLogModel::ActivityLogModel(SessionManager& manager, const UUID& id, QObject* parent)
    : SessionListModel(manager, id, parent) {
    refresh();
}

std::vector<LogEntry> ActivityLogModel::rowsOf(const SessionStatus& status) const {
    const std::size_t shown = std::min(status.log.size(), shownEntries);
    return {status.log.rbegin(), status.log.rbegin() + static_cast<std::ptrdiff_t>(shown)};
}

QVariant ActivityLogModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const LogEntry& shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(shown.text);
    case timeRole:
        return StatusTexts::timeOfDay(shown.date);
    default:
        return {};
    }
}

} // namespace velloway
