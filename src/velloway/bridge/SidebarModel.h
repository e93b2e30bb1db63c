#pragma once

#include "bridge/KeyedListModel.h"
#include "bridge/ManagerSignals.h"
#include "bridge/SettingsNavigation.h"
#include "hosting/Status.h"

namespace velloway {

// One row of the sidebar: a configured session with its published status, or "General".
struct SidebarRow {
    SidebarItem item;
    std::string name;     // the session's configured name
    SessionStatus status; // what the engine published, or a plain status until it has

    bool operator==(const SidebarRow&) const = default;
};

// The settings window's sidebar: the sessions in configuration order, then "General". A
// session row's check state is its on/off switch; session rows can be dragged to a new
// place, which re-orders the configuration.
class SidebarModel : public KeyedListModel<SidebarRow, SidebarItem> {
public:
    enum Role { summaryRole = Qt::UserRole + 1, colorRole, isSessionRole };

    static constexpr const char* mimeType = "application/x-velloway-session-rows";

    SidebarModel(SessionManager& manager, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    int sessionCount() const { return rowCount() - 1; }

private:
    SidebarItem keyOf(const SidebarRow& row) const override { return row.item; }
    void refresh();

    SessionManager& manager_;
    ManagerSignals signals_;
};

} // namespace velloway
