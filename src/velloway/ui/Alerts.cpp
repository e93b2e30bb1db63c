#include "ui/Alerts.h"

#include "ui/PlainText.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace velloway::Alerts {

int ask(const QString& message, const QString& informativeText, const QStringList& buttons) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Velloway"));
    box.setIcon(buttons.size() > 1 ? QMessageBox::Question : QMessageBox::Information);
    box.setText(message);
    box.setInformativeText(informativeText);
    // Messages name sessions, peers and releases: text from outside, shown as written.
    PlainText::makePlain(box);
    // Qt's default wraps a two-sentence text into a narrow column.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 360px; }"));
    std::vector<QPushButton*> added;
    for (const QString& title : buttons) {
        added.push_back(box.addButton(PlainText::title(title), added.empty()
                                                                   ? QMessageBox::AcceptRole
                                                                   : QMessageBox::RejectRole));
    }
    box.setDefaultButton(added.front());
    box.setEscapeButton(added.back());
    box.activateWindow();
    box.exec();
    const auto chosen = std::ranges::find(added, box.clickedButton());
    return chosen == added.end() ? static_cast<int>(added.size()) - 1
                                 : static_cast<int>(chosen - added.begin());
}

void inform(const QString& message, const QString& informativeText) {
    ask(message, informativeText, {QStringLiteral("OK")});
}

void setLoginItemShowingErrors(const LoginItem& loginItem, bool on) {
    if (const auto failure = loginItem.set(on)) {
        inform(QStringLiteral("Couldn't change Open at Login"),
               *failure + QStringLiteral("\n\nCheck that your autostart folder (%1) can be "
                                         "written, or add Velloway to the programs your desktop "
                                         "starts at login in its own settings.")
                              .arg(QFileInfo(loginItem.entryPath()).absolutePath()));
    }
}

} // namespace velloway::Alerts
