#pragma once

#include "bridge/LoginItem.h"
#include "bridge/ManagerSignals.h"
#include "bridge/SettingsNavigation.h"
#include "bridge/SidebarModel.h"
#include "config/AudioMIDISetupImport.h"

#include <QSplitter>

class QListView;
class QStackedWidget;
class QToolButton;

namespace velloway {

class GeneralView;
class SessionDetailView;
class Updater;
class WelcomeView;

// What the window's panes use besides the engine.
struct SettingsServices {
    Updater& updater;
    LoginItem loginItem;
    std::shared_ptr<const MIDISetupSource> midiSetup;
};

// The settings window's content: the sidebar with the sessions and "General", the buttons
// that add and delete sessions, and the pane of what is selected (the welcome pane when
// nothing is). The selection lives in the navigation, which outlives the window.
class SettingsView : public QSplitter {
    Q_OBJECT
public:
    static constexpr QSize minimumContentSize{780, 540};
    static constexpr int sidebarMinimumWidth = 220;
    static constexpr int sidebarIdealWidth = 250;
    static constexpr int sidebarMaximumWidth = 340;

    SettingsView(SessionManager& manager, SettingsNavigation& navigation,
                 const SettingsServices& services, QWidget* parent = nullptr);

    // The view came on screen: an empty selection takes the first session.
    void cameOnScreen();
    // Adds a session as the manager makes it and selects it.
    void add();
    // Asks before deleting `session`; after a deletion selects the first remaining session,
    // or general.
    void confirmDelete(const SessionConfig& session);

    SidebarModel& sidebarModel() { return model_; }
    QListView* sidebar() const { return list_; }
    QToolButton* addButton() const { return plus_; }
    QToolButton* deleteButton() const { return minus_; }
    // The pane shown now: the welcome pane, the general pane or a session's pane.
    QWidget* detail() const;
    SessionDetailView* sessionPane() const { return sessionPane_; }
    WelcomeView* welcomePane() const { return welcome_; }
    GeneralView* generalPane() const { return general_; }

private:
    QWidget* makeSidebar();
    void selectionChanged();
    void configChanged();
    void showSelectionInSidebar();
    void sidebarSelectionChanged();
    void showDetail();
    void showSessionPane(const UUID& id);
    void dropSessionPane();
    void importSetup();

    SessionManager& manager_;
    SettingsNavigation& navigation_;
    SidebarModel model_;
    ManagerSignals signals_;
    bool followingNavigation_ = false;

    QListView* list_ = nullptr;
    QToolButton* plus_ = nullptr;
    QToolButton* minus_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    WelcomeView* welcome_ = nullptr;
    GeneralView* general_ = nullptr;
    std::shared_ptr<const MIDISetupSource> midiSetup_;
    SessionDetailView* sessionPane_ = nullptr;
};

} // namespace velloway
