#include "settings/AddPeerView.h"

#include "bridge/AddPeerCandidate.h"
#include "hosting/SessionManager.h"
#include "settings/Footnote.h"
#include "settings/Look.h"
#include "support/LinuxWording.h"
#include "ui/PlainText.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace velloway {

namespace {

constexpr int contentWidth = 460;

QLineEdit* field(const QString& title, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(title);
    return edit;
}

// Section titles in bold, the "Looking…" placeholder in the secondary colour.
class AddPeerRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto kind =
            static_cast<AddPeerRow::Kind>(index.data(AddPeerListModel::kindRole).toInt());
        if (kind == AddPeerRow::Kind::section) {
            option->font.setBold(true);
        } else if (kind == AddPeerRow::Kind::looking) {
            option->palette.setColor(QPalette::Text,
                                     option->palette.color(QPalette::PlaceholderText));
        } else {
            option->rect.adjust(12, 0, 0, 0); // rows sit under their section's title
        }
    }
};

} // namespace

AddPeerView::AddPeerView(SessionManager& manager,
                         std::vector<AudioMIDISetupImport::DirectoryEntry> directory,
                         std::function<void(const PeerConfig&)> onAdd, QWidget* parent)
    : QDialog(parent), manager_(manager), onAdd_(std::move(onAdd)),
      model_(manager, std::move(directory)), signals_(manager) {
    setWindowTitle(QStringLiteral("Add a Peer"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* title = new PlainLabel(QStringLiteral("Add a Peer"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    modes_ = new QButtonGroup(this);
    for (const auto& [mode, text] : {std::pair{onTheNetwork, QStringLiteral("On the network")},
                                     std::pair{byAddress, QStringLiteral("By address")}}) {
        auto* segment = new QPushButton(text, this);
        segment->setCheckable(true);
        segment->setAutoExclusive(true); // read out as one choice of two
        segment->setAutoDefault(false);
        modes_->addButton(segment, mode);
        segments->addWidget(segment);
    }
    modes_->button(onTheNetwork)->setChecked(true);
    // Toggled, not clicked: a screen reader's toggle action switches the mode too.
    connect(modes_, &QButtonGroup::idToggled, this, [this](int chosen, bool checked) {
        if (checked) {
            setMode(static_cast<Mode>(chosen));
        }
    });
    segments->addStretch();
    layout->addLayout(segments);

    pages_ = new QStackedWidget(this);
    pages_->addWidget(makeList());
    pages_->addWidget(makeAddressForm());
    layout->addWidget(pages_);

    warning_ = new PlainLabel(QString::fromStdString(LinuxWording::discoveryOffForFinding), this);
    warning_->setWordWrap(true);
    warning_->setFont(Look::callout(warning_->font()));
    Look::setTextColor(*warning_, Look::warning());
    layout->addWidget(warning_);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    add_ = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddPeerView::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AddPeerView::reject);
    layout->addWidget(buttons);
    setFixedWidth(contentWidth + 40);

    connect(&signals_, &ManagerSignals::localNetworkDeniedChanged, this, &AddPeerView::refresh);
    for (QLineEdit* edit : {name_, host_, port_}) {
        connect(edit, &QLineEdit::textChanged, this, &AddPeerView::refresh);
    }
    manager_.startBrowsing(); // ends when the settings window closes
    refresh();
}

QWidget* AddPeerView::makeList() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    listView_ = new QListView(page);
    listView_->setModel(&model_);
    listView_->setItemDelegate(new AddPeerRowDelegate(listView_));
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setFixedHeight(240);
    listView_->setAccessibleName(QStringLiteral("Sessions found on the network"));
    connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddPeerView::refresh);
    connect(listView_, &QListView::doubleClicked, this, &AddPeerView::accept);
    layout->addWidget(listView_);
    layout->addWidget(new Footnote(QStringLiteral("A session found on the network is found again "
                                                  "by name, so it keeps working if its IP "
                                                  "address changes."),
                                   page));
    return page;
}

QWidget* AddPeerView::makeAddressForm() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    name_ = field(QStringLiteral("Name"), QString::fromStdString(LinuxWording::peerNamePlaceholder),
                  page);
    host_ = field(QStringLiteral("Host or IP address"), QStringLiteral("10.1.1.51"), page);
    port_ = field(QStringLiteral("Port"), QStringLiteral("5004"), page);
    port_->setText(QStringLiteral("5004"));
    form->addRow(QStringLiteral("Name"), name_);
    form->addRow(QStringLiteral("Host or IP address"), host_);
    form->addRow(QStringLiteral("Port"), port_);
    page->setFixedHeight(160);
    return page;
}

void AddPeerView::setMode(Mode mode) {
    mode_ = mode;
    modes_->button(mode)->setChecked(true);
    pages_->setCurrentIndex(mode);
    refresh();
}

bool AddPeerView::choose(const QString& tag) {
    const auto row = model_.rowOf(tag);
    if (!row || !(model_.flags(model_.index(*row)) & Qt::ItemIsSelectable)) {
        return false;
    }
    listView_->setCurrentIndex(model_.index(*row));
    return true;
}

std::optional<PeerConfig> AddPeerView::candidate() const {
    if (mode_ == byAddress) {
        return AddPeerCandidate::byAddress(name_->text(), host_->text(), port_->text());
    }
    const QModelIndexList chosen = listView_->selectionModel()->selectedIndexes();
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return AddPeerCandidate::fromTag(chosen.front().data(AddPeerListModel::tagRole).toString(),
                                     model_.directory());
}

void AddPeerView::refresh() {
    add_->setEnabled(candidate().has_value());
    warning_->setVisible(manager_.localNetworkDenied().get());
}

void AddPeerView::accept() {
    if (const auto peer = candidate()) {
        onAdd_(*peer);
        QDialog::accept();
    }
}

} // namespace velloway
