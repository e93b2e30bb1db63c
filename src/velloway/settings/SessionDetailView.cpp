#include "settings/SessionDetailView.h"

#include "bridge/StatusTexts.h"
#include "hosting/SessionManager.h"
#include "settings/AddPeerView.h"
#include "settings/CommitField.h"
#include "settings/Footnote.h"
#include "settings/Icons.h"
#include "settings/Look.h"
#include "settings/ModelRows.h"
#include "settings/PeerRow.h"
#include "settings/Switch.h"
#include "support/LinuxWording.h"
#include "ui/PlainText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>

namespace velloway {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QLabel* secondaryLabel(const QString& content, QWidget* parent) {
    auto* label = new PlainLabel(content, parent);
    label->setWordWrap(true);
    Look::makeSecondary(*label);
    return label;
}

// One party connected now: direction, name, address line and, for a party that is not one of
// the configured peers, a "Disconnect" button.
class ParticipantRow : public QWidget {
public:
    explicit ParticipantRow(std::function<void(std::uint32_t)> onDisconnect)
        : direction_(new PlainLabel(this)), name_(new PlainLabel(this)),
          detail_(new PlainLabel(this)),
          disconnect_(new QPushButton(QStringLiteral("Disconnect"), this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(10);
        layout->addWidget(direction_, 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        column->addWidget(name_);
        column->addWidget(detail_);
        Look::makeCaption(*detail_);
        layout->addLayout(column, 1);
        layout->addWidget(disconnect_, 0, Qt::AlignVCenter);
        connect(disconnect_, &QPushButton::clicked, this,
                [this, onDisconnect] { onDisconnect(ssrc_); });
    }

    void show(const ParticipantStatus& participant) {
        ssrc_ = participant.id;
        const QString help = text(participant.incoming ? LinuxWording::participantConnectedIn
                                                       : LinuxWording::participantConnectedOut);
        direction_->setPixmap(
            style()
                ->standardIcon(participant.incoming ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp)
                .pixmap(16, 16));
        direction_->setToolTip(PlainText::toolTip(help));
        name_->setText(text(participant.name));
        detail_->setText(StatusTexts::participantDetail(participant));
        disconnect_->setVisible(!participant.peerID);
        disconnect_->setAccessibleDescription(text(participant.name));
        setAccessibleName(text(participant.name));
        setAccessibleDescription(help + QStringLiteral(", ") + detail_->text());
    }

private:
    std::uint32_t ssrc_ = 0;
    QLabel* direction_;
    QLabel* name_;
    QLabel* detail_;
    QPushButton* disconnect_;
};

// One line of the activity log: its time of day and its text.
class LogRow : public QWidget {
public:
    LogRow() : time_(new PlainLabel(this)), line_(new PlainLabel(this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(10);
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSizeF(Look::callout(font()).pointSizeF());
        time_->setFont(digits);
        Look::makeSecondary(*time_);
        line_->setFont(Look::callout(font()));
        line_->setWordWrap(true);
        line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(time_, 0, Qt::AlignTop);
        layout->addWidget(line_, 1);
    }

    void show(const QModelIndex& index) {
        time_->setText(index.data(ActivityLogModel::timeRole).toString());
        line_->setText(index.data().toString());
    }

private:
    QLabel* time_;
    QLabel* line_;
};

} // namespace

SessionDetailView::SessionDetailView(SessionManager& manager, const UUID& id,
                                     std::function<void()> onDelete,
                                     std::shared_ptr<const MIDISetupSource> midiSetup,
                                     QWidget* parent)
    : QWidget(parent), manager_(manager), id_(id), onDelete_(std::move(onDelete)),
      midiSetup_(std::move(midiSetup)), edits_(std::make_shared<SessionEdits>(manager, id)),
      signals_(manager), peers_(manager, id), participants_(manager, id), log_(manager, id) {
    pages_ = new QStackedLayout(this);
    pages_->addWidget(makeForm());
    auto* deleted = secondaryLabel(QStringLiteral("This session was deleted."), this);
    deleted->setAlignment(Qt::AlignCenter);
    pages_->addWidget(deleted);

    connect(&signals_, &ManagerSignals::configChanged, this, &SessionDetailView::refresh);
    connect(&signals_, &ManagerSignals::statusesChanged, this, &SessionDetailView::refresh);
    connect(&signals_, &ManagerSignals::midiChanged, this, &SessionDetailView::refresh);
    connect(&countdownTimer_, &QTimer::timeout, this, [this] { peers_.countdownsTicked(); });
    countdownTimer_.start(1000);
    refresh();
}

QWidget* SessionDetailView::makeForm() {
    const auto [area, layout] = Look::scrollingForm(this);
    layout->addWidget(makeHeader());
    layout->addWidget(makeSessionSection());
    layout->addWidget(makePeersSection());
    layout->addWidget(makeParticipantsSection());
    layout->addWidget(makeActivitySection());
    layout->addWidget(makeFooter());
    layout->addStretch();
    return area;
}

QWidget* SessionDetailView::makeHeader() {
    auto* group = Look::section({}, this);
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    dot_ = new PlainLabel(group);
    dot_->setFixedSize(16, 16);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    title_ = new PlainLabel(group);
    title_->setFont(Look::title(title_->font()));
    summary_ = secondaryLabel({}, group);
    names->addWidget(title_);
    names->addWidget(summary_);
    row->addLayout(names, 1);
    switch_ = new Switch(Switch::regularSize, group);
    connect(switch_, &Switch::clicked, this, [this](bool on) { manager_.setEnabled(id_, on); });
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    layout->addLayout(row);

    problem_ = Look::iconNote(QStyle::SP_MessageBoxWarning, *layout, group);
    Look::setTextColor(*problem_, Look::warning());
    midiNote_ = Look::iconNote(QStyle::SP_MessageBoxWarning, *layout, group);
    Look::setTextColor(*midiNote_, Look::warning());
    registeredNote_ = Look::iconNote(QStyle::SP_MessageBoxInformation, *layout, group);
    registeredNote_->setFont(Look::callout(registeredNote_->font()));
    Look::makeSecondary(*registeredNote_);
    return group;
}

QWidget* SessionDetailView::makeSessionSection() {
    auto* group = Look::section(QStringLiteral("Session"), this);
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto edits = edits_;
    nameField_ = new CommitField(
        QStringLiteral("Name"), QStringLiteral("Session name"),
        [edits](const QString& text) { return edits->rename(text); }, group);
    form->addRow(QStringLiteral("Name"), nameField_);
    const QString networkName = text(LinuxWording::networkNameLabel);
    networkNameField_ = new CommitField(
        networkName, {}, [edits](const QString& text) { return edits->setNetworkName(text); },
        group);
    form->addRow(networkName, networkNameField_);
    // Made before the port field, whose commits write to it, even while the pane goes away.
    portMessage_ = new PlainLabel(group);
    portMessage_->setWordWrap(true);
    portMessage_->setFont(Look::callout(portMessage_->font()));
    Look::setTextColor(*portMessage_, QColor(0xD0, 0x30, 0x30));
    portMessage_->hide();
    portField_ = new CommitField(
        QStringLiteral("Port"), QStringLiteral("5004"),
        [edits, message = QPointer(portMessage_)](const QString& text) {
            const bool taken = edits->setPort(text);
            if (message) {
                message->setText(edits->portMessage().value_or(QString()));
                message->setVisible(edits->portMessage().has_value());
            }
            return taken;
        },
        group);
    portField_->setMaximumWidth(120);
    form->addRow(QStringLiteral("Port"), portField_);
    form->addRow(QString(), portMessage_);
    launchBox_ = new QCheckBox(QStringLiteral("Turn on when the app opens"), group);
    connect(launchBox_, &QCheckBox::clicked, this,
            [edits](bool on) { edits->setActivateOnLaunch(on); });
    form->addRow(QString(), launchBox_);
    whoMayConnect_ = new QComboBox(group);
    for (const JoinPolicy policy : JoinPolicy::allCases) {
        whoMayConnect_->addItem(text(std::string(policy.title())));
    }
    const QString whoLabel = text(LinuxWording::whoMayConnectLabel);
    whoMayConnect_->setAccessibleName(whoLabel);
    connect(whoMayConnect_, &QComboBox::activated, this, [edits](int chosen) {
        edits->setWhoMayConnect(JoinPolicy::allCases.at(static_cast<std::size_t>(chosen)));
    });
    form->addRow(whoLabel, whoMayConnect_);
    layout->addLayout(form);
    sessionFootnote_ = new Footnote({}, group);
    layout->addWidget(sessionFootnote_);
    return group;
}

QWidget* SessionDetailView::makePeersSection() {
    auto* group = Look::section(QStringLiteral("Peers to keep connected"), this);
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    noPeers_ = secondaryLabel(
        QStringLiteral("None. This session waits for other computers to connect to it."), group);
    layout->addWidget(noPeers_);
    const auto edits = edits_;
    peerRows_ = new ModelRows(
        peers_,
        [this, edits] {
            return new PeerRow([this](const UUID& peer) { manager_.reconnect(id_, peer); },
                               [edits](const UUID& peer) { edits->removePeer(peer); });
        },
        [this](QWidget& row, const QModelIndex& index) {
            static_cast<PeerRow&>(row).show(peers_.row(index.row()),
                                            index.data(PeerListModel::detailRole).toString());
        },
        group);
    layout->addWidget(peerRows_);
    auto* addRow = new QHBoxLayout;
    addRow->addStretch();
    addPeer_ = new QPushButton(QStringLiteral("Add Peer\u2026"), group);
    connect(addPeer_, &QPushButton::clicked, this, &SessionDetailView::addPeer);
    addRow->addWidget(addPeer_);
    layout->addLayout(addRow);
    layout->addWidget(new Footnote(text(LinuxWording::peersFootnote), group));
    return group;
}

QWidget* SessionDetailView::makeParticipantsSection() {
    auto* group = Look::section(QStringLiteral("Connected now"), this);
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    noParticipants_ = secondaryLabel({}, group);
    layout->addWidget(noParticipants_);
    participantRows_ = new ModelRows(
        participants_, [this] { return makeParticipantRow(); },
        [this](QWidget& row, const QModelIndex& index) { showParticipant(row, index); }, group);
    layout->addWidget(participantRows_);
    return group;
}

QWidget* SessionDetailView::makeParticipantRow() {
    return new ParticipantRow([this](std::uint32_t ssrc) { manager_.disconnect(id_, ssrc); });
}

void SessionDetailView::showParticipant(QWidget& row, const QModelIndex& index) {
    static_cast<ParticipantRow&>(row).show(participants_.row(index.row()));
}

QWidget* SessionDetailView::makeActivitySection() {
    auto* group = Look::section(QStringLiteral("Activity"), this);
    auto* layout = static_cast<QVBoxLayout*>(group->layout());
    noLog_ = secondaryLabel(QStringLiteral("Nothing yet."), group);
    layout->addWidget(noLog_);
    logRows_ = new ModelRows(
        log_, [] { return new LogRow; },
        [](QWidget& row, const QModelIndex& index) { static_cast<LogRow&>(row).show(index); },
        group);
    layout->addWidget(logRows_);
    return group;
}

QWidget* SessionDetailView::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* note = secondaryLabel(text(LinuxWording::keepRunningNote), footer);
    note->setFont(Look::callout(note->font()));
    row->addWidget(note, 1);
    auto* remove = new QPushButton(QStringLiteral("Delete Session\u2026"), footer);
    connect(remove, &QPushButton::clicked, this, [this] { onDelete_(); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
    return footer;
}

void SessionDetailView::addPeer() {
    const auto edits = edits_;
    auto* dialog = new AddPeerView(
        manager_, AudioMIDISetupImport::directory(*midiSetup_),
        [edits](const PeerConfig& peer) { edits->appendPeer(peer); }, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void SessionDetailView::refresh() {
    const auto config = manager_.session(id_);
    pages_->setCurrentIndex(config ? 0 : 1);
    if (!config) {
        return;
    }
    const SessionStatus status = publishedStatus(manager_, id_);
    dot_->setPixmap(Icons::dot(status.color(), 16, palette()));
    title_->setText(text(config->name));
    summary_->setText(text(status.summary()));
    switch_->setChecked(status.enabled);
    const QString switchHelp = status.enabled ? QStringLiteral("Turn this session off")
                                              : QStringLiteral("Turn this session on");
    switch_->setToolTip(PlainText::toolTip(switchHelp));
    switch_->setAccessibleName(switchHelp);
    Look::showNote(*problem_, status.problem ? std::optional(text(*status.problem)) : std::nullopt);
    // The session's ports wait with every other's while no MIDI system answers.
    const MIDIAvailability midi = manager_.midi().get();
    Look::showNote(*midiNote_,
                   midi.available
                       ? std::nullopt
                       : std::optional(text(LinuxWording::midiUnavailable(midi.failure))));
    const bool renamed = status.registeredName && *status.registeredName != config->networkName();
    Look::showNote(
        *registeredNote_,
        renamed ? std::optional(QStringLiteral("Other computers see this session as "
                                               "\u201C%1\u201D because \u201C%2\u201D is "
                                               "already taken on the network.")
                                    .arg(text(*status.registeredName), text(config->networkName())))
                : std::nullopt);

    nameField_->setValue(text(config->name));
    networkNameField_->setValue(text(config->bonjourName));
    networkNameField_->setPlaceholderText(text(config->name));
    portField_->setValue(QString::number(config->port));
    launchBox_->setChecked(config->activateOnLaunch);
    const auto policy = std::ranges::find(JoinPolicy::allCases, config->whoMayConnect);
    whoMayConnect_->setCurrentIndex(static_cast<int>(policy - JoinPolicy::allCases.begin()));
    sessionFootnote_->setText(text(LinuxWording::sessionFootnote(config->port)));

    noPeers_->setVisible(status.peers.empty());
    noParticipants_->setText(status.enabled ? QStringLiteral("Nobody is connected.")
                                            : QStringLiteral("The session is off."));
    noParticipants_->setVisible(status.participants.empty());
    noLog_->setVisible(status.log.empty());
}

} // namespace velloway
