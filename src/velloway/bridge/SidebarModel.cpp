#include "bridge/SidebarModel.h"

#include "bridge/SessionPaneModels.h"
#include "hosting/SessionManager.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>
#include <set>

namespace velloway {

SidebarModel::SidebarModel(SessionManager& manager, QObject* parent)
    : KeyedListModel(parent), manager_(manager), signals_(manager) {
    QObject::connect(&signals_, &ManagerSignals::configChanged, this, [this] { refresh(); });
    QObject::connect(&signals_, &ManagerSignals::statusesChanged, this, [this] { refresh(); });
    refresh();
}

void SidebarModel::refresh() {
    std::vector<SidebarRow> fresh;
    for (const SessionConfig& session : manager_.config().get().sessions) {
        SessionStatus status = publishedStatus(manager_, session.id);
        if (status.name.empty()) {
            status.name = session.name; // nothing published yet
        }
        fresh.push_back({SidebarItem::session(session.id), session.name, std::move(status)});
    }
    fresh.push_back(SidebarRow{SidebarItem::general(), "General", {}});
    setRows(fresh);
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const SidebarRow& shown = row(index.row());
    const bool isSession = shown.item.kind == SidebarItem::Kind::session;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(shown.name);
    case Qt::AccessibleDescriptionRole:
    case summaryRole:
        return isSession ? QString::fromStdString(shown.status.summary()) : QVariant();
    case Qt::CheckStateRole:
        return isSession ? QVariant(shown.status.enabled ? Qt::Checked : Qt::Unchecked)
                         : QVariant();
    case colorRole:
        return isSession ? QVariant(static_cast<int>(shown.status.color())) : QVariant();
    case isSessionRole:
        return isSession;
    default:
        return {};
    }
}

bool SidebarModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return false;
    }
    const SidebarRow& shown = row(index.row());
    if (shown.item.kind != SidebarItem::Kind::session) {
        return false;
    }
    // The row follows once the manager publishes the new state.
    manager_.setEnabled(shown.item.id, value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled; // between rows
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (row(index.row()).item.kind == SidebarItem::Kind::session) {
        flags |= Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled;
    }
    return flags;
}

QStringList SidebarModel::mimeTypes() const {
    return {QString::fromLatin1(mimeType)};
}

QMimeData* SidebarModel::mimeData(const QModelIndexList& indexes) const {
    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < sessionCount()) {
            stream << index.row();
        }
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(mimeType), encoded);
    return data;
}

bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                   const QModelIndex&) const {
    return action == Qt::MoveAction && data->hasFormat(QString::fromLatin1(mimeType));
}

bool SidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    QDataStream stream(data->data(QString::fromLatin1(mimeType)));
    std::set<std::size_t> from;
    while (!stream.atEnd()) {
        int dragged = -1;
        stream >> dragged;
        if (dragged >= 0 && dragged < sessionCount()) {
            from.insert(static_cast<std::size_t>(dragged));
        }
    }
    // Dropped on a row: before it; between rows: at `row`; below everything: at the end. The
    // general row stays last.
    const int target = row >= 0 ? row : (parent.isValid() ? parent.row() : sessionCount());
    if (from.empty()) {
        return false;
    }
    manager_.moveSessions(from, static_cast<std::size_t>(std::clamp(target, 0, sessionCount())));
    return true;
}

} // namespace velloway
