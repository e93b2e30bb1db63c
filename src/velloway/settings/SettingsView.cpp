#include "settings/SettingsView.h"

#include "hosting/SessionManager.h"
#include "settings/GeneralView.h"
#include "settings/ImportCommand.h"
#include "settings/Look.h"
#include "settings/SessionDetailView.h"
#include "settings/SidebarDelegate.h"
#include "settings/WelcomeView.h"
#include "ui/Alerts.h"
#include "ui/PlainText.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace velloway {

namespace {

QToolButton* barButton(const QString& themeIcon, const QString& fallback, const QString& help,
                       QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon::fromTheme(themeIcon));
    if (button->icon().isNull()) {
        button->setText(fallback);
    }
    button->setAutoRaise(true);
    button->setFixedSize(26, 22);
    button->setToolTip(PlainText::toolTip(help));
    button->setAccessibleName(help);
    return button;
}

} // namespace

SettingsView::SettingsView(SessionManager& manager, SettingsNavigation& navigation,
                           const SettingsServices& services, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), manager_(manager), navigation_(navigation),
      model_(manager), signals_(manager), midiSetup_(services.midiSetup) {
    setObjectName(QStringLiteral("SettingsView"));
    setMinimumSize(minimumContentSize);
    setChildrenCollapsible(false);
    addWidget(makeSidebar());
    detail_ = new QStackedWidget(this);
    welcome_ = new WelcomeView(
        [this] { add(); },
        canImportFrom(*midiSetup_) ? std::function([this] { importSetup(); }) : nullptr, detail_);
    general_ = new GeneralView(manager_, services.updater, services.loginItem, midiSetup_, detail_);
    detail_->addWidget(welcome_);
    detail_->addWidget(general_);
    addWidget(detail_);
    setStretchFactor(1, 1);
    setSizes({sidebarIdealWidth, minimumContentSize.width() - sidebarIdealWidth});

    connect(&navigation_, &SettingsNavigation::selectionChanged, this,
            &SettingsView::selectionChanged);
    connect(&signals_, &ManagerSignals::configChanged, this, &SettingsView::configChanged);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SettingsView::sidebarSelectionChanged);
    selectionChanged();
}

QWidget* SettingsView::makeSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setMinimumWidth(sidebarMinimumWidth);
    sidebar->setMaximumWidth(sidebarMaximumWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(4);
    auto* heading = new PlainLabel(QStringLiteral("Sessions"), sidebar);
    Look::makeCaption(*heading);
    heading->setContentsMargins(10, 0, 0, 0);
    layout->addWidget(heading);

    list_ = new QListView(sidebar);
    // The view moves its current row off a row that goes away; that is not the user choosing
    // another session. These two bracket Qt's own handlers: connected before and after them.
    connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { followingNavigation_ = true; });
    list_->setModel(&model_);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this,
            [this] { followingNavigation_ = false; });
    list_->setItemDelegate(new SidebarDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setDropIndicatorShown(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setAccessibleName(QStringLiteral("Sessions"));
    heading->setBuddy(list_);
    layout->addWidget(list_, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(4);
    plus_ = barButton(QStringLiteral("list-add"), QStringLiteral("+"),
                      QStringLiteral("Add a session"), sidebar);
    connect(plus_, &QToolButton::clicked, this, [this] { add(); });
    minus_ = barButton(QStringLiteral("list-remove"), QStringLiteral("\u2212"),
                       QStringLiteral("Delete the selected session"), sidebar);
    connect(minus_, &QToolButton::clicked, this, [this] {
        if (const auto session = navigation_.selectedSession(manager_.config().get())) {
            confirmDelete(*session);
        }
    });
    bar->addWidget(plus_);
    bar->addWidget(minus_);
    bar->addStretch();
    layout->addLayout(bar);
    return sidebar;
}

void SettingsView::cameOnScreen() {
    navigation_.cameOnScreen(manager_.config().get());
    if (detail() == welcome_) {
        welcome_->addButton()->setFocus(); // so Return adds a session
    }
}

void SettingsView::add() {
    const SessionConfig added = manager_.addSession();
    navigation_.select(SidebarItem::session(added.id));
}

void SettingsView::confirmDelete(const SessionConfig& session) {
    const int chosen = Alerts::ask(
        QStringLiteral("Delete \u201C%1\u201D?").arg(QString::fromStdString(session.name)),
        QStringLiteral(
            "Its MIDI ports disappear from your other apps, and its peers are disconnected."),
        {QStringLiteral("Delete"), QStringLiteral("Cancel")});
    if (chosen == 0) {
        manager_.removeSession(session.id);
        navigation_.selectFirstSessionOrGeneral(manager_.config().get());
    }
}

void SettingsView::importSetup() {
    if (importFromAudioMIDISetup(manager_, *midiSetup_) > 0) {
        navigation_.selectFirstSessionOrGeneral(manager_.config().get());
    }
}

QWidget* SettingsView::detail() const {
    return detail_->currentWidget();
}

void SettingsView::selectionChanged() {
    showSelectionInSidebar();
    showDetail();
}

void SettingsView::configChanged() {
    showSelectionInSidebar(); // a session added elsewhere may be the selected one
    showDetail();
}

void SettingsView::showSelectionInSidebar() {
    const auto& selection = navigation_.selection();
    const auto row = selection ? model_.rowOf(*selection) : std::nullopt;
    followingNavigation_ = true;
    if (row) {
        list_->setCurrentIndex(model_.index(*row));
    } else {
        list_->clearSelection();
    }
    followingNavigation_ = false;
}

void SettingsView::sidebarSelectionChanged() {
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    // An empty selection comes from rows going away, never from the user.
    if (followingNavigation_ || chosen.isEmpty()) {
        return;
    }
    navigation_.select(model_.row(chosen.front().row()).item);
}

void SettingsView::showDetail() {
    const auto& selection = navigation_.selection();
    const auto session = navigation_.selectedSession(manager_.config().get());
    minus_->setEnabled(session.has_value());
    if (session) {
        showSessionPane(session->id);
        return;
    }
    dropSessionPane();
    const bool general = selection && selection->kind == SidebarItem::Kind::general;
    detail_->setCurrentWidget(general ? static_cast<QWidget*>(general_) : welcome_);
}

// A fresh pane per session, so unsaved edits never carry over to another one. The old pane
// commits its drafts as it is hidden, and is deleted later: it may be the sender of the
// signal that led here.
void SettingsView::dropSessionPane() {
    if (sessionPane_) {
        detail_->removeWidget(sessionPane_);
        sessionPane_->hide();
        sessionPane_->deleteLater();
        sessionPane_ = nullptr;
    }
}

void SettingsView::showSessionPane(const UUID& id) {
    if (!sessionPane_ || sessionPane_->sessionID() != id) {
        dropSessionPane();
        sessionPane_ = new SessionDetailView(
            manager_, id,
            [this, id] {
                if (const auto session = manager_.session(id)) {
                    confirmDelete(*session);
                }
            },
            midiSetup_, detail_);
        detail_->addWidget(sessionPane_);
    }
    detail_->setCurrentWidget(sessionPane_);
}

} // namespace velloway
