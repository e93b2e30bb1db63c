#include "settings/Look.h"

#include "ui/PlainText.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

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

void makeCaption(QWidget& widget) {
    widget.setFont(caption(widget.font()));
    makeSecondary(widget);
}

ScrollingForm scrollingForm(QWidget* owner) {
    auto* scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(14);
    scroll->setWidget(form);
    return {scroll, layout};
}

QGroupBox* section(const QString& title, QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    return group;
}

QLabel* iconNote(QStyle::StandardPixmap icon, QBoxLayout& into, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* image = new PlainLabel(row);
    image->setPixmap(parent->style()->standardIcon(icon).pixmap(16, 16));
    layout->addWidget(image, 0, Qt::AlignTop);
    auto* label = new PlainLabel(row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    into.addWidget(row);
    row->hide();
    return label;
}

void showNote(QLabel& note, const std::optional<QString>& text) {
    note.setText(text.value_or(QString()));
    note.parentWidget()->setVisible(text.has_value());
}

QColor warning() {
    return {0xE0, 0x7B, 0x00};
}

} // namespace velloway::Look
