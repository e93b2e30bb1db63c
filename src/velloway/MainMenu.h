#pragma once

#include <QMenuBar>
#include <functional>

namespace velloway {

// The actions of the application menu.
struct MainMenuActions {
    std::function<void()> showAbout;
    std::function<void()> showSettings;
    std::function<void()> checkForUpdates;
    std::function<void()> hide;
    std::function<void()> quit;
};

// Fills `bar` with the application menu ("Velloway"), "Edit" and "Window". The Edit items go
// to the focused widget; Close and Minimize to the active window.
void makeMainMenu(QMenuBar& bar, const MainMenuActions& actions);

} // namespace velloway
