#pragma once

#include "settings/SettingsView.h"

#include <QMainWindow>

namespace velloway {

// The one settings window: created on first use, hidden (never destroyed) when closed, and
// shown again with its remembered frame, maximised when it was. Its frame is kept under
// "SettingsWindow".
class SettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize contentSize{880, 640};

    SettingsWindow(SessionManager& manager, SettingsNavigation& navigation,
                   const SettingsServices& services, QWidget* parent = nullptr);

    // Shows the window in front, restoring the saved frame the first time.
    void present();

    SettingsView& view() const { return *view_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    SettingsView* view_;
    bool frameRestored_ = false;
};

} // namespace velloway
