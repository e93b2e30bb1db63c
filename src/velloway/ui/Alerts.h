#pragma once

#include "bridge/LoginItem.h"

#include <QString>
#include <QStringList>

// Modal questions and messages of the application, each with its buttons in order and the
// first one the default.
namespace velloway::Alerts {

// Shows the alert and answers the index of the chosen button (Escape chooses the last).
int ask(const QString& message, const QString& informativeText, const QStringList& buttons);
// An alert with the single button "OK".
void inform(const QString& message, const QString& informativeText);
// Turns open at login on or off; a failure is shown with its reason and advice.
void setLoginItemShowingErrors(const LoginItem& loginItem, bool on);

} // namespace velloway::Alerts
