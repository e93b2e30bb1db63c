#pragma once

#include <QFont>
#include <QWidget>

// The few text styles of the settings window, so every pane looks alike: the caption and
// callout sizes, the title of a session, and the secondary colour of explanations.
namespace velloway::Look {

QFont caption(const QFont& base);
QFont callout(const QFont& base);
QFont title(const QFont& base);
// Marks `widget`'s text as secondary: the palette's placeholder colour, readable in light
// and dark themes alike.
void makeSecondary(QWidget& widget);
// Sets `widget`'s text colour.
void setTextColor(QWidget& widget, const QColor& color);

} // namespace velloway::Look
