#pragma once

#include <QAbstractButton>

namespace velloway {

// An on/off switch: a rounded track with a knob, the track in the highlight colour while on.
// It is a checkable button, so Space toggles it and screen readers read it as a toggle.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize smallSize{30, 18};
    static constexpr QSize regularSize{38, 22};

    explicit Switch(QSize size = regularSize, QWidget* parent = nullptr);

    QSize sizeHint() const override { return size_; }

    // Draws a switch in `rect` with the colours of `palette`; shared with the sidebar's rows.
    // `onHighlight`: the switch sits on a selected row, whose background is the highlight.
    static void paint(QPainter& painter, const QRectF& rect, bool on, const QPalette& palette,
                      bool focused = false, bool onHighlight = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize size_;
};

} // namespace velloway
