#include "settings/SettingsWindow.h"

#include "settings/CommitField.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace velloway {

namespace {

const QString frameKey = QStringLiteral("SettingsWindow");

} // namespace

SettingsWindow::SettingsWindow(SessionManager& manager, SettingsNavigation& navigation,
                               const SettingsServices& services, QWidget* parent)
    : QMainWindow(parent), view_(new SettingsView(manager, navigation, services, this)) {
    setWindowTitle(QStringLiteral("Velloway"));
    setObjectName(QStringLiteral("SettingsWindow"));
    setCentralWidget(view_);
    resize(contentSize);
}

void SettingsWindow::present() {
    if (!frameRestored_) {
        frameRestored_ = true;
        if (!restoreGeometry(QSettings().value(frameKey).toByteArray())) {
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            move(screen.center() - rect().center());
        }
    }
    view_->cameOnScreen();
    // Out of the dock or taskbar, but as large as the user left it: a maximised window stays so.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Closing is leaving the pane: its drafts are committed, as when it is replaced. Hiding
    // and minimising keep them.
    for (auto* field : findChildren<CommitField*>()) {
        field->apply();
    }
    saveFrame();
    event->accept(); // hides; the window object stays for the next opening
    emit closed();
}

void SettingsWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) {
        saveFrame();
    }
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) {
        saveFrame();
    }
}

void SettingsWindow::saveFrame() {
    QSettings().setValue(frameKey, saveGeometry());
}

} // namespace velloway
