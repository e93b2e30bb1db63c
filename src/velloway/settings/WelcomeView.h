#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace velloway {

// The pane shown while no session is selected: what the application does, the button that
// adds a session (Return presses it), the import where there is something to import, and
// where to find the tray icon.
class WelcomeView : public QWidget {
public:
    // `onImport`: imports the system's network MIDI setup; none when there is nothing to
    // import, and then no button offers it.
    WelcomeView(std::function<void()> onAdd, std::function<void()> onImport,
                QWidget* parent = nullptr);

    QPushButton* addButton() const { return add_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* add_;
};

} // namespace velloway
