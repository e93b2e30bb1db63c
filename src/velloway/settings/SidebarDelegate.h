#pragma once

#include <QStyledItemDelegate>

namespace velloway {

// Draws the sidebar's rows: a session with its status dot, name, summary and a small on/off
// switch at the right; "General" with its gear, set apart from the sessions. A click on the
// switch (or Space on the current row) turns the session on or off without selecting it.
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a session row draws its switch.
    static QRect switchRect(const QRect& row);
    // The switch's tooltip for a session that is on or off.
    static QString switchToolTip(bool on);

private:
    void paintSession(QPainter& painter, const QStyleOptionViewItem& option,
                      const QModelIndex& index) const;
    void paintGeneral(QPainter& painter, const QStyleOptionViewItem& option, int gap) const;
};

} // namespace velloway
