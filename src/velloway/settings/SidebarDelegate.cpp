#include "settings/SidebarDelegate.h"

#include "bridge/SidebarModel.h"
#include "settings/Icons.h"
#include "settings/Look.h"
#include "settings/Switch.h"
#include "ui/PlainText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace velloway {

namespace {

constexpr int margin = 8;
constexpr int dotSize = 10;
constexpr int generalGap = 12; // space above "General", where the separator line runs

// "General" is set apart from the sessions above it, if there are any.
int gapAbove(const QModelIndex& index) {
    return index.row() > 0 ? generalGap : 0;
}

bool isSession(const QModelIndex& index) {
    return index.data(SidebarModel::isSessionRole).toBool();
}

bool isOn(const QModelIndex& index) {
    return index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
}

void toggle(QAbstractItemModel& model, const QModelIndex& index) {
    model.setData(index, isOn(index) ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace

QRect SidebarDelegate::switchRect(const QRect& row) {
    const QSize size = Switch::smallSize;
    return {row.right() - margin - size.width() + 1, row.center().y() - size.height() / 2,
            size.width(), size.height()};
}

QString SidebarDelegate::switchToolTip(bool on) {
    return on ? QStringLiteral("Turn this session off") : QStringLiteral("Turn this session on");
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QFontMetrics name(option.font);
    const QFontMetrics summary(Look::caption(option.font));
    if (isSession(index)) {
        return {200, name.height() + summary.height() + 1 + 2 * 6};
    }
    return {200, name.height() + 2 * 7 + gapAbove(index)};
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    if (!isSession(index)) {
        background.rect.setTop(background.rect.top() + gapAbove(index));
    }
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter,
                                       option.widget);
    if (isSession(index)) {
        paintSession(*painter, option, index);
    } else {
        paintGeneral(*painter, option, gapAbove(index));
    }
}

void SidebarDelegate::paintSession(QPainter& painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QRect row = option.rect;
    const auto color = static_cast<StatusColor>(index.data(SidebarModel::colorRole).toInt());
    const int dotTop = row.center().y() - dotSize / 2;
    painter.drawPixmap(row.left() + margin, dotTop, Icons::dot(color, dotSize, palette));

    const QRect toggle = switchRect(row);
    const int textLeft = row.left() + margin + dotSize + 8;
    const int textWidth = toggle.left() - 6 - textLeft;
    const QFontMetrics nameMetrics(option.font);
    const QFont captionFont = Look::caption(option.font);
    const QFontMetrics captionMetrics(captionFont);
    const int blockHeight = nameMetrics.height() + 1 + captionMetrics.height();
    const int top = row.center().y() - blockHeight / 2;

    painter.save();
    painter.setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.setFont(option.font);
    painter.drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft,
                     nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, textWidth));
    QColor secondary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    secondary.setAlphaF(0.65);
    painter.setPen(secondary);
    painter.setFont(captionFont);
    painter.drawText(
        QRect(textLeft, top + nameMetrics.height() + 1, textWidth, captionMetrics.height()),
        Qt::AlignLeft,
        captionMetrics.elidedText(index.data(SidebarModel::summaryRole).toString(), Qt::ElideRight,
                                  textWidth));
    painter.restore();
    Switch::paint(painter, toggle, isOn(index), palette, false, selected);
}

void SidebarDelegate::paintGeneral(QPainter& painter, const QStyleOptionViewItem& option,
                                   int gap) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QRect row = option.rect;
    painter.save();
    if (gap > 0) {
        painter.setPen(option.palette.color(QPalette::Mid));
        const int lineY = row.top() + gap / 2;
        painter.drawLine(row.left() + margin, lineY, row.right() - margin, lineY);
    }
    const QRect content = row.adjusted(margin, gap, -margin, 0);
    const int iconSize = 16;
    const QRect iconRect(content.left(), content.center().y() - iconSize / 2, iconSize, iconSize);
    painter.setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QIcon gear = QIcon::fromTheme(QStringLiteral("preferences-system"));
    if (gear.isNull()) {
        painter.drawText(iconRect, Qt::AlignCenter, QStringLiteral("\u2699")); // a gear
    } else {
        gear.paint(&painter, iconRect);
    }
    painter.drawText(content.adjusted(iconSize + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("General"));
    painter.restore();
}

bool SidebarDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!isSession(index)) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Swallowed so that a click on the switch does not select the row.
        return switchRect(option.rect)
            .contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    case QEvent::MouseButtonRelease:
        if (switchRect(option.rect)
                .contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            toggle(*model, index);
            return true;
        }
        return false;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Select) {
            toggle(*model, index);
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && isSession(index) &&
        switchRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), PlainText::toolTip(switchToolTip(isOn(index))),
                           view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

} // namespace velloway
