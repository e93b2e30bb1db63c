#pragma once

#include "bridge/LoginItem.h"
#include "bridge/ManagerSignals.h"
#include "bridge/StatusMenu.h"
#include "hosting/SessionManager.h"
#include "tray/TrayItem.h"
#include "updater/Updater.h"

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>

namespace velloway {

// The tray icon, the application's only permanent face: the plug with the overall status
// dot, the tooltip with the headline, and the menu that switches sessions. The menu is
// built when it opens and follows the live state while it is open; while it is closed a
// change only repaints the icon and the tooltip.
class StatusItemController : public QObject {
public:
    StatusItemController(std::shared_ptr<SessionManager> manager, Updater& updater,
                         LoginItem loginItem, QObject* parent = nullptr);

    std::function<void()> openSettings;
    std::function<void()> showAbout;
    std::function<void()> quit;

    QMenu& menu() { return menu_; }
    TrayItem& item() { return *item_; }
    bool menuIsOpen() const { return menuIsOpen_; }

    // Builds the menu from the current state, reusing its items when only their content
    // changed, so an open menu keeps its place and highlight.
    void rebuild();

private:
    void refresh();
    void apply(QAction& action, const StatusMenu::Item& item);
    void trigger(StatusMenu::Kind kind, QAction& action);
    void toggleSession(QAction& action);
    void toggleLogin();
    StatusMenu::State state() const;
    // What the menu and the icon's tooltip say while MIDI is unavailable.
    std::optional<QString> midiProblem() const;

    std::shared_ptr<SessionManager> manager_;
    Updater& updater_;
    LoginItem loginItem_;
    ManagerSignals signals_;
    QMenu menu_;
    std::unique_ptr<TrayItem> item_;
    std::vector<StatusMenu::Kind> kinds_; // of the menu's current actions
    bool menuIsOpen_ = false;
    std::optional<StatusColor> paintedColor_;
    Subscription availableSubscription_;
};

} // namespace velloway
