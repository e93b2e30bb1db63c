#pragma once

#include "bridge/AddPeerListModel.h"

#include <QDialog>
#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace velloway {

// The dialog that adds one peer to a session: chosen from the sessions found on the network
// (or the system directory), or given by host and port. It builds the peer and hands it to
// `onAdd`; it never edits the settings itself. Opening it starts the network browse.
class AddPeerView : public QDialog {
    Q_OBJECT
public:
    enum Mode { onTheNetwork = 0, byAddress = 1 };

    AddPeerView(SessionManager& manager,
                std::vector<AudioMIDISetupImport::DirectoryEntry> directory,
                std::function<void(const PeerConfig&)> onAdd, QWidget* parent = nullptr);

    // The peer "Add" would add now; none disables it.
    std::optional<PeerConfig> candidate() const;
    void setMode(Mode mode);
    // Chooses the list row with `tag`; false when there is none.
    bool choose(const QString& tag);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QPushButton* addButton() const { return add_; }
    QLabel* discoveryWarning() const { return warning_; }
    AddPeerListModel& list() { return model_; }

    void accept() override;

private:
    QWidget* makeList();
    QWidget* makeAddressForm();
    void refresh();

    SessionManager& manager_;
    std::function<void(const PeerConfig&)> onAdd_;
    AddPeerListModel model_;
    ManagerSignals signals_;
    Mode mode_ = onTheNetwork;

    QButtonGroup* modes_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QListView* listView_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* warning_ = nullptr;
    QPushButton* add_ = nullptr;
};

} // namespace velloway
