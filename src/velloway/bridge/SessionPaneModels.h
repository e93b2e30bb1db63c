#pragma once

#include "bridge/KeyedListModel.h"
#include "bridge/ManagerSignals.h"
#include "hosting/Status.h"

#include <functional>

// The live lists of one session's pane: its configured peers, the parties connected now and
// the newest lines of its activity log. Each follows the manager's published statuses and
// changes only the rows that changed.
namespace velloway {

// The published status of session `id`, or a plain one with that id and no name until the
// engine has published one.
SessionStatus publishedStatus(const SessionManager& manager, const UUID& id);

// A list of one session's published status, refreshed whenever the statuses change.
template <typename Row, typename Key> class SessionListModel : public KeyedListModel<Row, Key> {
public:
    SessionListModel(SessionManager& manager, const UUID& id, QObject* parent)
        : KeyedListModel<Row, Key>(parent), manager_(manager), id_(id), signals_(manager) {
        QObject::connect(&signals_, &ManagerSignals::statusesChanged, this, [this] { refresh(); });
    }

protected:
    // The rows for `status`; called by refresh().
    virtual std::vector<Row> rowsOf(const SessionStatus& status) const = 0;
    void refresh() { this->setRows(rowsOf(publishedStatus(manager_, id_))); }

private:
    SessionManager& manager_;
    UUID id_;
    ManagerSignals signals_;
};

struct PeerListRow {
    PeerStatus peer;
    bool sessionOn = false;
    bool operator==(const PeerListRow&) const = default;
};

// The session's configured peers with whether the session is on.
class PeerListModel : public SessionListModel<PeerListRow, UUID> {
public:
    enum Role { detailRole = Qt::UserRole + 1 };

    PeerListModel(SessionManager& manager, const UUID& id, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Tells the views that waiting peers' countdowns moved on; called once a second.
    void countdownsTicked();

    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };

private:
    UUID keyOf(const PeerListRow& row) const override { return row.peer.id; }
    std::vector<PeerListRow> rowsOf(const SessionStatus& status) const override;
};

// The parties connected to the session now, keyed by SSRC.
class ParticipantListModel : public SessionListModel<ParticipantStatus, std::uint32_t> {
public:
    enum Role { detailRole = Qt::UserRole + 1 };

    ParticipantListModel(SessionManager& manager, const UUID& id, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::uint32_t keyOf(const ParticipantStatus& row) const override { return row.id; }
    std::vector<ParticipantStatus> rowsOf(const SessionStatus& status) const override;
};

// The newest log lines of the session, newest first.
class ActivityLogModel : public SessionListModel<LogEntry, UUID> {
public:
    static constexpr std::size_t shownEntries = 40;
    enum Role { timeRole = Qt::UserRole + 1 };

    ActivityLogModel(SessionManager& manager, const UUID& id, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    UUID keyOf(const LogEntry& row) const override { return row.id; }
    std::vector<LogEntry> rowsOf(const SessionStatus& status) const override;
};

} // namespace velloway
