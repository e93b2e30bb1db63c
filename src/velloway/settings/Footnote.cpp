#include "settings/Footnote.h"

#include "settings/Look.h"

namespace velloway {

Footnote::Footnote(const QString& text, QWidget* parent) : PlainLabel(text, parent) {
    setWordWrap(true);
    Look::makeCaption(*this);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace velloway
