#include "settings/Switch.h"

#include <QPainter>
#include <QPainterPath>

namespace velloway {

Switch::Switch(QSize size, QWidget* parent) : QAbstractButton(parent), size_(size) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(size_);
    setCursor(Qt::PointingHandCursor);
}

void Switch::paint(QPainter& painter, const QRectF& rect, bool on, const QPalette& palette,
                   bool focused, bool onHighlight) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect.adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor trackColor = on ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid);
    QColor knobColor = Qt::white;
    if (onHighlight) { // the highlight colour would vanish on a selected row
        trackColor = palette.color(QPalette::HighlightedText);
        trackColor.setAlphaF(on ? 0.95 : 0.4);
        knobColor = on ? palette.color(QPalette::Highlight) : QColor(Qt::white);
    }
    painter.setPen(focused ? QPen(palette.color(QPalette::Highlight).darker(140), 1.5) : Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    const double inset = 2;
    const double knob = track.height() - 2 * inset;
    const double x = on ? track.right() - inset - knob : track.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knobColor);
    painter.drawEllipse(QRectF(x, track.top() + inset, knob, knob));
    painter.restore();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), isChecked(), palette(), hasFocus());
}

} // namespace velloway
