#include "StatusItemController.h"

#include "settings/Icons.h"
#include "support/LinuxWording.h"
#include "ui/Alerts.h"
#include "ui/PlainText.h"

#include <QApplication>
#include <QStyle>

namespace velloway {

namespace {

constexpr int menuDotSize = 10;

} // namespace

StatusItemController::StatusItemController(std::shared_ptr<SessionManager> manager,
                                           Updater& updater, LoginItem loginItem, QObject* parent)
    : QObject(parent), manager_(std::move(manager)), updater_(updater),
      loginItem_(std::move(loginItem)), signals_(*manager_) {
    menu_.setToolTipsVisible(true);
    item_ = TrayItem::forDesktop(menu_);
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        rebuild();
        menuIsOpen_ = true;
    });
    connect(&menu_, &QMenu::aboutToHide, this, [this] { menuIsOpen_ = false; });
    connect(&signals_, &ManagerSignals::statusesChanged, this, &StatusItemController::refresh);
    connect(&signals_, &ManagerSignals::overallChanged, this, &StatusItemController::refresh);
    connect(&signals_, &ManagerSignals::midiChanged, this, &StatusItemController::refresh);
    connect(&signals_, &ManagerSignals::headlineChanged, this, &StatusItemController::refresh);
    availableSubscription_ = updater_.available.subscribe([this](const auto&) { refresh(); });
    refresh();
    rebuild();
    item_->show();
}

std::optional<QString> StatusItemController::midiProblem() const {
    const MIDIAvailability& midi = manager_->midi().get();
    if (midi.available) {
        return std::nullopt;
    }
    return QString::fromStdString(LinuxWording::midiUnavailable(midi.failure));
}

StatusMenu::State StatusItemController::state() const {
    const auto& available = updater_.available.get();
    return {.headline = QString::fromStdString(manager_->headline().get()),
            .overall = manager_->overall().get(),
            .sessions = manager_->config().get().sessions,
            .statuses = manager_->statuses().get(),
            .midiProblem = midiProblem(),
            .availableVersion = available ? std::optional(available->version) : std::nullopt,
            .opensAtLogin = loginItem_.status() == LoginItem::Status::enabled};
}

void StatusItemController::refresh() {
    const StatusColor overall = manager_->overall().get();
    if (paintedColor_ != overall) {
        item_->setIcon(Icons::trayIcon(overall, QApplication::palette()));
        paintedColor_ = overall;
    }
    const auto problem = midiProblem();
    item_->setToolTip(QStringLiteral("Velloway: ") +
                      QString::fromStdString(manager_->headline().get()) +
                      (problem ? QStringLiteral("\n") + *problem : QString()));
    if (menuIsOpen_) {
        rebuild();
    }
}

void StatusItemController::rebuild() {
    const auto items = StatusMenu::items(state());
    std::vector<StatusMenu::Kind> kinds;
    for (const auto& item : items) {
        kinds.push_back(item.kind);
    }
    if (kinds != kinds_) {
        menu_.clear();
        for (const auto kind : kinds) {
            QAction* action = kind == StatusMenu::Kind::separator ? menu_.addSeparator()
                                                                  : menu_.addAction(QString());
            connect(action, &QAction::triggered, this,
                    [this, kind, action] { trigger(kind, *action); });
        }
        kinds_ = std::move(kinds);
    }
    const auto actions = menu_.actions();
    for (std::size_t i = 0; i < items.size(); ++i) {
        apply(*actions[static_cast<qsizetype>(i)], items[i]);
    }
}

void StatusItemController::apply(QAction& action, const StatusMenu::Item& item) {
    if (item.kind == StatusMenu::Kind::separator) {
        return;
    }
    action.setText(PlainText::title(item.title));
    action.setEnabled(item.enabled);
    action.setCheckable(item.checkable);
    action.setChecked(item.checked);
    action.setToolTip(PlainText::toolTip(item.toolTip.isEmpty() ? item.title : item.toolTip));
    action.setShortcut(QKeySequence(item.shortcut));
    action.setData(item.session ? QString::fromStdString(item.session->text()) : QVariant());
    if (item.dot) {
        // The same colours when disabled: the headline item shows the overall colour.
        const QPixmap dot = Icons::dot(*item.dot, menuDotSize, QApplication::palette());
        QIcon icon(dot);
        icon.addPixmap(dot, QIcon::Disabled);
        action.setIcon(icon);
    } else if (item.downloadImage) {
        action.setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowDown));
    } else {
        action.setIcon(QIcon());
    }
}

void StatusItemController::trigger(StatusMenu::Kind kind, QAction& action) {
    const auto call = [](const std::function<void()>& hook) {
        if (hook) {
            hook();
        }
    };
    switch (kind) {
    case StatusMenu::Kind::session:
        toggleSession(action);
        break;
    case StatusMenu::Kind::settings:
        call(openSettings);
        break;
    case StatusMenu::Kind::update:
        updater_.offerOrCheck();
        break;
    case StatusMenu::Kind::openAtLogin:
        toggleLogin();
        break;
    case StatusMenu::Kind::about:
        call(showAbout);
        break;
    case StatusMenu::Kind::quit:
        call(quit);
        break;
    case StatusMenu::Kind::headline:
    case StatusMenu::Kind::midi:
    case StatusMenu::Kind::separator:
    case StatusMenu::Kind::caption:
        break;
    }
}

void StatusItemController::toggleSession(QAction& action) {
    if (const auto id = UUID::parse(action.data().toString().toStdString())) {
        manager_->setEnabled(*id, !manager_->isEnabled(*id));
    }
}

void StatusItemController::toggleLogin() {
    Alerts::setLoginItemShowingErrors(loginItem_,
                                      loginItem_.status() != LoginItem::Status::enabled);
}

} // namespace velloway
