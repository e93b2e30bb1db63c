#pragma once

#include "bridge/ManagerSignals.h"
#include "bridge/SessionEdits.h"
#include "bridge/SessionPaneModels.h"
#include "config/AudioMIDISetupImport.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace velloway {

class CommitField;
class Footnote;
class ModelRows;
class Switch;

// The settings window's pane for one session: its live state and switch, its settings, the
// peers it keeps connected, who is connected now, its activity, and the way to delete it.
// It changes nothing itself: every edit goes through the manager, and the pane redraws from
// what the manager publishes.
class SessionDetailView : public QWidget {
    Q_OBJECT
public:
    SessionDetailView(SessionManager& manager, const UUID& id, std::function<void()> onDelete,
                      std::shared_ptr<const MIDISetupSource> midiSetup, QWidget* parent = nullptr);

    // Opens the dialog that adds a peer to this session.
    void addPeer();
    QPushButton* addPeerButton() const { return addPeer_; }

    const UUID& sessionID() const { return id_; }

    CommitField* nameField() const { return nameField_; }
    CommitField* networkNameField() const { return networkNameField_; }
    CommitField* portField() const { return portField_; }
    QLabel* portMessage() const { return portMessage_; }
    PeerListModel& peers() { return peers_; }
    ParticipantListModel& participants() { return participants_; }
    ActivityLogModel& log() { return log_; }
    ModelRows* peerRows() const { return peerRows_; }
    ModelRows* participantRows() const { return participantRows_; }
    ModelRows* logRows() const { return logRows_; }

private:
    QWidget* makeForm();
    QWidget* makeHeader();
    QWidget* makeSessionSection();
    QWidget* makePeersSection();
    QWidget* makeParticipantsSection();
    QWidget* makeActivitySection();
    QWidget* makeFooter();
    QWidget* makeParticipantRow();
    void showParticipant(QWidget& row, const QModelIndex& index);
    void refresh();

    SessionManager& manager_;
    UUID id_;
    std::function<void()> onDelete_;
    std::shared_ptr<const MIDISetupSource> midiSetup_;
    std::shared_ptr<SessionEdits> edits_;
    ManagerSignals signals_;
    PeerListModel peers_;
    ParticipantListModel participants_;
    ActivityLogModel log_;
    QTimer countdownTimer_;
    SessionConfig lastConfig_;

    QStackedLayout* pages_ = nullptr;
    QLabel* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* summary_ = nullptr;
    Switch* switch_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* midiNote_ = nullptr; // while no MIDI system answers
    QLabel* registeredNote_ = nullptr;
    CommitField* nameField_ = nullptr;
    CommitField* networkNameField_ = nullptr;
    CommitField* portField_ = nullptr;
    QLabel* portMessage_ = nullptr;
    QCheckBox* launchBox_ = nullptr;
    QComboBox* whoMayConnect_ = nullptr;
    Footnote* sessionFootnote_ = nullptr;
    QLabel* noPeers_ = nullptr;
    ModelRows* peerRows_ = nullptr;
    QPushButton* addPeer_ = nullptr;
    QLabel* noParticipants_ = nullptr;
    ModelRows* participantRows_ = nullptr;
    QLabel* noLog_ = nullptr;
    ModelRows* logRows_ = nullptr;
};

} // namespace velloway
