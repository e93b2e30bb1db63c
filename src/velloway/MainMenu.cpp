#include "MainMenu.h"

#include <QApplication>
#include <QWidget>

namespace velloway {

namespace {

// Calls `slot` (undo, redo, cut, copy, paste, selectAll) on the focused widget if it has it.
std::function<void()> toFocusedWidget(const char* slot) {
    return [slot] {
        if (QWidget* focused = QApplication::focusWidget();
            focused && focused->metaObject()->indexOfMethod(
                           QMetaObject::normalizedSignature(QByteArray(slot) + "()")) >= 0) {
            QMetaObject::invokeMethod(focused, slot);
        }
    };
}

std::function<void()> toActiveWindow(std::function<void(QWidget&)> operation) {
    return [operation = std::move(operation)] {
        if (QWidget* window = QApplication::activeWindow()) {
            operation(*window);
        }
    };
}

void add(QMenu& menu, const QString& title, const std::function<void()>& action,
         const QKeySequence& key = {}) {
    QAction* item = menu.addAction(title);
    item->setShortcut(key);
    QObject::connect(item, &QAction::triggered, item, [action] {
        if (action) {
            action();
        }
    });
}

} // namespace

void makeMainMenu(QMenuBar& bar, const MainMenuActions& actions) {
    QMenu& application = *bar.addMenu(QStringLiteral("&Velloway"));
    add(application, QStringLiteral("About Velloway"), actions.showAbout);
    application.addSeparator();
    add(application, QStringLiteral("Settings\u2026"), actions.showSettings,
        QKeySequence(QStringLiteral("Ctrl+,")));
    add(application, QStringLiteral("Check for Updates\u2026"), actions.checkForUpdates);
    application.addSeparator();
    add(application, QStringLiteral("Hide Velloway"), actions.hide,
        QKeySequence(QStringLiteral("Ctrl+H")));
    application.addSeparator();
    add(application, QStringLiteral("Quit Velloway"), actions.quit,
        QKeySequence(QStringLiteral("Ctrl+Q")));

    QMenu& edit = *bar.addMenu(QStringLiteral("&Edit"));
    add(edit, QStringLiteral("Undo"), toFocusedWidget("undo"), QKeySequence::Undo);
    add(edit, QStringLiteral("Redo"), toFocusedWidget("redo"),
        QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    edit.addSeparator();
    add(edit, QStringLiteral("Cut"), toFocusedWidget("cut"), QKeySequence::Cut);
    add(edit, QStringLiteral("Copy"), toFocusedWidget("copy"), QKeySequence::Copy);
    add(edit, QStringLiteral("Paste"), toFocusedWidget("paste"), QKeySequence::Paste);
    add(edit, QStringLiteral("Select All"), toFocusedWidget("selectAll"), QKeySequence::SelectAll);

    QMenu& windows = *bar.addMenu(QStringLiteral("&Window"));
    add(windows, QStringLiteral("Close"), toActiveWindow([](QWidget& window) { window.close(); }),
        QKeySequence(QStringLiteral("Ctrl+W")));
    add(windows, QStringLiteral("Minimize"),
        toActiveWindow([](QWidget& window) { window.showMinimized(); }),
        QKeySequence(QStringLiteral("Ctrl+M")));
}

} // namespace velloway
