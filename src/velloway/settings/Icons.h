#pragma once

#include "hosting/Status.h"

#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

// Drawing of the MIDI plug glyph and of status dots, shared by the tray icon, the menu and
// the settings window. Sizes are in device-independent pixels.
namespace velloway::Icons {

// The colour of a status: red, yellow and green as the system's signal colours; off as a
// faint label colour of `palette`.
QColor color(StatusColor status, const QPalette& palette);

// The plug glyph in `rect`, stroked and filled with `color`: a ring, five pins in a half
// circle above the centre, and the key notch at the bottom.
void drawDIN(QPainter& painter, const QRectF& rect, const QColor& color);

// An image `width` (0: `size`) by `size` with the glyph in `color` in the square of side
// `size` at its left; the rest is transparent.
QPixmap din(int size, int width = 0, const QColor& color = Qt::black);

// An image `size` by `size` of a status dot: a filled circle, or a hollow ring for off.
QPixmap dot(StatusColor status, int size, const QPalette& palette);

// The tray icon at `size`: the glyph in the palette's text colour inside a thin halo of the
// opposite brightness, so it reads on dark and light panels alike (trays do not tint icons),
// and the overall status dot beside it.
QPixmap trayPixmap(StatusColor overall, int size, const QPalette& palette);
// The tray icon in the sizes trays ask for.
QIcon trayIcon(StatusColor overall, const QPalette& palette);

} // namespace velloway::Icons
