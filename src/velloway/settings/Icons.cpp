#include "settings/Icons.h"

#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace velloway::Icons {

namespace {

constexpr std::array traySizes{16, 22, 24, 32, 48, 64};

QPixmap transparentPixmap(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The glyph as one filled outline, so it can also be drawn widened as a halo.
QPainterPath dinPath(const QRectF& rect) {
    const double s = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    const double w = std::max(0.08 * s, 1.3);
    const double h = w / 2;
    const double ring = s / 2 - h - 0.02 * s;

    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    QPainterPath circle;
    circle.addEllipse(centre, ring, ring);
    QPainterPathStroker stroker;
    stroker.setWidth(w);
    outline.addPath(stroker.createStroke(circle));

    // Pins: a half circle above the centre (y grows downward here), slightly squashed and
    // lowered by 0.03 s.
    const double pin = 0.075 * s;
    for (const double degrees : {0.0, 45.0, 90.0, 135.0, 180.0}) {
        const double angle = degrees * std::numbers::pi / 180;
        const QPointF at(centre.x() + std::cos(angle) * 0.56 * ring,
                         centre.y() - std::sin(angle) * 0.56 * ring * 0.95 + 0.03 * s);
        outline.addEllipse(at, pin, pin);
    }
    // Key notch: from the ring's outer bottom edge upward.
    const double notchWidth = 0.16 * s;
    const double notchHeight = 0.13 * s + h;
    const double bottom = centre.y() + ring + h;
    outline.addRect(
        QRectF(centre.x() - notchWidth / 2, bottom - notchHeight, notchWidth, notchHeight));
    return outline;
}

QColor haloFor(const QColor& glyph) {
    return glyph.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
}

} // namespace

QColor color(StatusColor status, const QPalette& palette) {
    switch (status) {
    case StatusColor::red:
        return QColor(255, 59, 48);
    case StatusColor::yellow:
        return QColor(255, 204, 0);
    case StatusColor::green:
        return QColor(52, 199, 89);
    case StatusColor::off:
        break;
    }
    QColor faint = palette.color(QPalette::WindowText);
    faint.setAlphaF(0.3);
    return faint;
}

void drawDIN(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(dinPath(rect), color);
    painter.restore();
}

QPixmap din(int size, int width, const QColor& color) {
    QPixmap pixmap = transparentPixmap(std::max(width, size), size);
    QPainter painter(&pixmap);
    drawDIN(painter, QRectF(0, 0, size, size), color);
    return pixmap;
}

QPixmap dot(StatusColor status, int size, const QPalette& palette) {
    QPixmap pixmap = transparentPixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inset = QRectF(0, 0, size, size).adjusted(1, 1, -1, -1);
    if (status == StatusColor::off) {
        painter.setPen(QPen(color(status, palette), 1));
        painter.drawEllipse(inset.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color(status, palette));
        painter.drawEllipse(inset);
    }
    return pixmap;
}

QPixmap trayPixmap(StatusColor overall, int size, const QPalette& palette) {
    const QColor glyph = palette.color(QPalette::WindowText);
    const QColor halo = haloFor(glyph);
    QPixmap pixmap = transparentPixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);

    // The plug on a disc of the halo colour inside a solid halo rim: the glyph keeps its
    // contrast on the disc whatever the panel's colour, and the rim outlines it on a panel
    // as dark as the glyph.
    const double glyphSide = 0.72 * size;
    const QRectF glyphRect(0.01 * size, (size - glyphSide) / 2, glyphSide, glyphSide);
    const QPainterPath plug = dinPath(glyphRect);
    QPainterPathStroker rim;
    rim.setWidth(std::max(2.5, 0.12 * size));
    rim.setJoinStyle(Qt::RoundJoin);
    QPainterPath disc;
    disc.addEllipse(glyphRect.center(), glyphSide / 2, glyphSide / 2);
    painter.fillPath(rim.createStroke(plug).united(plug).united(disc), halo);
    painter.fillPath(plug, glyph);

    const double dotSide = std::max(5.0, 0.26 * size);
    const QRectF dotRect(size - dotSide - 0.01 * size, (size - dotSide) / 2, dotSide, dotSide);
    painter.setPen(QPen(halo, std::max(1.0, 0.04 * size)));
    painter.setBrush(color(overall, palette));
    painter.drawEllipse(dotRect);
    return pixmap;
}

QIcon trayIcon(StatusColor overall, const QPalette& palette) {
    QIcon icon;
    for (const int size : traySizes) {
        icon.addPixmap(trayPixmap(overall, size, palette));
    }
    return icon;
}

} // namespace velloway::Icons
