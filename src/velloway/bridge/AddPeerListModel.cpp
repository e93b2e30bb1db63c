#include "bridge/AddPeerListModel.h"

#include "bridge/AddPeerCandidate.h"
#include "hosting/SessionManager.h"
#include "support/LinuxWording.h"

#include <algorithm>

namespace velloway {

AddPeerListModel::AddPeerListModel(SessionManager& manager,
                                   std::vector<AudioMIDISetupImport::DirectoryEntry> directory,
                                   QObject* parent)
    : KeyedListModel(parent), manager_(manager), directory_(std::move(directory)),
      signals_(manager) {
    QObject::connect(&signals_, &ManagerSignals::networkSessionsChanged, this,
                     [this] { refresh(); });
    refresh();
}

void AddPeerListModel::refresh() {
    using Kind = AddPeerRow::Kind;
    std::vector<AddPeerRow> rows{
        {Kind::section, QStringLiteral("#network"), QStringLiteral("Found on the network")}};
    const auto& found = manager_.networkSessions().get();
    for (const std::string& name : found) {
        rows.push_back(
            {Kind::network, AddPeerCandidate::bonjourTag(name), QString::fromStdString(name)});
    }
    if (found.empty()) {
        rows.push_back(
            {Kind::looking, QStringLiteral("#looking"), QStringLiteral("Looking\u2026")});
    }
    if (!directory_.empty()) {
        rows.push_back({Kind::section, QStringLiteral("#directory"),
                        QString::fromStdString(LinuxWording::directorySectionTitle)});
    }
    for (const auto& entry : directory_) {
        const QString tag = AddPeerCandidate::directoryTag(entry);
        if (std::ranges::none_of(rows, [&tag](const AddPeerRow& row) { return row.tag == tag; })) {
            rows.push_back(
                {Kind::directory, tag,
                 QStringLiteral("%1  (%2:%3)")
                     .arg(QString::fromStdString(entry.name), QString::fromStdString(entry.host))
                     .arg(entry.port)});
        }
    }
    setRows(rows);
}

QVariant AddPeerListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const AddPeerRow& shown = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shown.text;
    case tagRole:
        return shown.tag;
    case kindRole:
        return static_cast<int>(shown.kind);
    default:
        return {};
    }
}

Qt::ItemFlags AddPeerListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const auto kind = row(index.row()).kind;
    const bool choosable = kind == AddPeerRow::Kind::network || kind == AddPeerRow::Kind::directory;
    return choosable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

} // namespace velloway
