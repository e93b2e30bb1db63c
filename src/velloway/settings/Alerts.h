#pragma once

#include <QString>
#include <QStringList>

// Modal questions and messages of the application, each with its buttons in order and the
// first one the default.
namespace velloway::Alerts {

// Shows the alert and answers the index of the chosen button (Escape chooses the last).
int ask(const QString& message, const QString& informativeText, const QStringList& buttons);
// An alert with the single button "OK".
void inform(const QString& message, const QString& informativeText);

} // namespace velloway::Alerts
