#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace velloway {

// The pane shown while no session is selected: what the application does, the button that
// adds a session (Return presses it), and where to find the tray icon.
class WelcomeView : public QWidget {
public:
    explicit WelcomeView(std::function<void()> onAdd, QWidget* parent = nullptr);

    QPushButton* addButton() const { return add_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* add_;
};

} // namespace velloway
