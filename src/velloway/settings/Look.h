#pragma once

#include <QBoxLayout>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

// The look shared by the settings window's panes: the caption and callout sizes, the title of
// a session, the secondary colour of explanations, sections and notes with an icon.
namespace velloway::Look {

QFont caption(const QFont& base);
QFont callout(const QFont& base);
QFont title(const QFont& base);
// Marks `widget`'s text as secondary: the palette's placeholder colour, readable in light
// and dark themes alike.
void makeSecondary(QWidget& widget);
// Sets `widget`'s text colour.
void setTextColor(QWidget& widget, const QColor& color);

// Marks `widget`'s text as a caption: the caption size in the secondary colour.
void makeCaption(QWidget& widget);
// A pane's scrolling column of sections, made in `owner`: the area to place, and the layout
// to add the sections to.
struct ScrollingForm {
    QWidget* area;
    QVBoxLayout* layout;
};
ScrollingForm scrollingForm(QWidget* owner);
// A section of a pane: a group with an optional title and a vertical layout.
QGroupBox* section(const QString& title, QWidget* parent);
// A line of wrapped text after a small icon, added to `into` and hidden until shown with
// showNote().
QLabel* iconNote(QStyle::StandardPixmap icon, QBoxLayout& into, QWidget* parent);
// Shows `note` with `text`, or hides it with its icon when there is none.
void showNote(QLabel& note, const std::optional<QString>& text);
// The orange of warnings.
QColor warning();

} // namespace velloway::Look
