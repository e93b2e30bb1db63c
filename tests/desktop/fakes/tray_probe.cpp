// A Qt Widgets program with one tray icon, the fixture the desktop tests try their tray hosts
// on: a QSystemTrayIcon with the tooltip "Probe tooltip" and a menu of Open, Mute (checkable,
// checked), Unavailable (disabled), a separator and Quit. It prints on standard output, one
// line each:
//   tray available: yes|no       after the icon is shown
//   activated: <reason>          trigger, context, double-click, middle-click or unknown
//   menu shown                   the context menu is about to show
//   menu hidden                  the context menu is about to hide
//   triggered: <label>           a menu item was chosen; checkable ones add " checked=0|1"
//   text: <text>                 what the window's line edit holds, after each change
// Quit ends it. With --window it also shows a window titled "Probe window" with one line
// edit, for trying keyboard input.
#include "FakeProgram.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

using velloway::test::say;

namespace {

QString reasonName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return QStringLiteral("trigger");
    case QSystemTrayIcon::Context:
        return QStringLiteral("context");
    case QSystemTrayIcon::DoubleClick:
        return QStringLiteral("double-click");
    case QSystemTrayIcon::MiddleClick:
        return QStringLiteral("middle-click");
    case QSystemTrayIcon::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// A filled orange disc with a dark ring, visible on dark and light panels alike.
QIcon probeIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 6));
    painter.setBrush(QColor(255, 140, 0));
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    return QIcon(pixmap);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tray_probe"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tray Probe"));
    QApplication::setQuitOnLastWindowClosed(false);

    QSystemTrayIcon icon(probeIcon());
    icon.setToolTip(QStringLiteral("Probe tooltip"));

    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    QAction* mute = menu.addAction(QStringLiteral("Mute"));
    mute->setCheckable(true);
    mute->setChecked(true);
    menu.addAction(QStringLiteral("Unavailable"))->setEnabled(false);
    menu.addSeparator();
    QAction* quit = menu.addAction(QStringLiteral("Quit"));
    icon.setContextMenu(&menu);

    QObject::connect(&menu, &QMenu::aboutToShow, [] { say(QStringLiteral("menu shown")); });
    QObject::connect(&menu, &QMenu::aboutToHide, [] { say(QStringLiteral("menu hidden")); });
    QObject::connect(&menu, &QMenu::triggered, [quit](QAction* action) {
        QString line = QStringLiteral("triggered: ") + action->text();
        if (action->isCheckable()) {
            line += QStringLiteral(" checked=") +
                    (action->isChecked() ? QLatin1Char('1') : QLatin1Char('0'));
        }
        say(line);
        if (action == quit) {
            QApplication::quit();
        }
    });
    QObject::connect(&icon, &QSystemTrayIcon::activated,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         say(QStringLiteral("activated: ") + reasonName(reason));
                     });

    QWidget window;
    if (QApplication::arguments().contains(QStringLiteral("--window"))) {
        window.setWindowTitle(QStringLiteral("Probe window"));
        auto* edit = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(edit);
        QObject::connect(edit, &QLineEdit::textChanged,
                         [](const QString& text) { say(QStringLiteral("text: ") + text); });
        window.setGeometry(100, 100, 300, 80);
        window.show();
    }

    icon.show();
    say(QStringLiteral("tray available: ") +
        (QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("yes") : QStringLiteral("no")));
    return QApplication::exec();
}
