#include "settings/Look.h"

#include <QPalette>

namespace velloway::Look {

namespace {

QFont scaled(const QFont& base, double factor) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

} // namespace

QFont caption(const QFont& base) {
    return scaled(base, 0.85);
}

QFont callout(const QFont& base) {
    return scaled(base, 0.93);
}

QFont title(const QFont& base) {
    QFont font = scaled(base, 1.35);
    font.setWeight(QFont::DemiBold);
    return font;
}

void makeSecondary(QWidget& widget) {
    setTextColor(widget, widget.palette().color(QPalette::PlaceholderText));
}

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

} // namespace velloway::Look
