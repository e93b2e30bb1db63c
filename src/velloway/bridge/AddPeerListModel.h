#pragma once

#include "bridge/KeyedListModel.h"
#include "bridge/ManagerSignals.h"
#include "config/AudioMIDISetupImport.h"

namespace velloway {

// One row of the add-peer list: a section title, the "Looking…" placeholder, a session found
// on the network, or a host of the system directory. Only the last two can be chosen.
struct AddPeerRow {
    enum class Kind { section, looking, network, directory };

    Kind kind = Kind::section;
    QString tag; // the candidate's tag for choosable rows; a fixed key for the others
    QString text;

    bool operator==(const AddPeerRow&) const = default;
};

// The add-peer dialog's list: "Found on the network" with the sessions DNS-SD finds, live,
// then the system directory's hosts when it has any.
class AddPeerListModel : public KeyedListModel<AddPeerRow, QString> {
public:
    enum Role { tagRole = Qt::UserRole + 1, kindRole };

    AddPeerListModel(SessionManager& manager,
                     std::vector<AudioMIDISetupImport::DirectoryEntry> directory,
                     QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<AudioMIDISetupImport::DirectoryEntry>& directory() const {
        return directory_;
    }

private:
    QString keyOf(const AddPeerRow& row) const override { return row.tag; }
    void refresh();

    SessionManager& manager_;
    std::vector<AudioMIDISetupImport::DirectoryEntry> directory_;
    ManagerSignals signals_;
};

} // namespace velloway
