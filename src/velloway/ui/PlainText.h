#pragma once

#include <QLabel>
#include <QString>

// Text in the windows and menus is shown as written, never interpreted: names from the network,
// the update feed and the system are outside text, and Qt would otherwise render anything that
// looks like markup (loading the images and fonts it names) and take "&" for a shortcut marker.
// Every label of the application is a PlainLabel; every tooltip and menu title passes through
// PlainText.
namespace velloway {

// A label that always shows its text literally. Qt's automatic format renders a text that
// starts like HTML as rich text.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

namespace PlainText {

// `text` as a tooltip that shows it literally. Qt renders a tooltip that looks like markup as
// rich text, so such a text is escaped into a paragraph of its own.
QString toolTip(const QString& text);
// `text` as the title of a menu item or button, each "&" shown rather than marking a shortcut.
QString title(const QString& text);
// Makes every label of a message box `box` show its text literally.
void makePlain(QWidget& box);

} // namespace PlainText

} // namespace velloway
