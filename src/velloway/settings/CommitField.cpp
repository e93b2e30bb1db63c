#include "settings/CommitField.h"

#include <QFocusEvent>

namespace velloway {

CommitField::CommitField(const QString& title, const QString& prompt, Commit commit,
                         QWidget* parent)
    : QLineEdit(parent), commit_(std::move(commit)) {
    setAccessibleName(title);
    setPlaceholderText(prompt);
    connect(this, &QLineEdit::returnPressed, this, &CommitField::apply);
}

CommitField::~CommitField() {
    commitOnLeaving();
}

void CommitField::setValue(const QString& value) {
    value_ = value;
    if (!hasDraft()) {
        showValue();
    }
}

void CommitField::showValue() {
    shown_ = value_;
    setText(value_);
}

void CommitField::apply() {
    if (text() == value_) {
        shown_ = value_; // typed back to the stored value: no draft left
        return;
    }
    commit_(text());
    showValue(); // an accepted text comes back as the stored value, a refused one reverts
}

void CommitField::commitOnLeaving() {
    if (hasDraft() && text() != value_) {
        commit_(text());
        showValue();
    }
}

void CommitField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Switching to another window or opening the context menu is not leaving the field.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        apply();
    }
}

void CommitField::hideEvent(QHideEvent* event) {
    QLineEdit::hideEvent(event);
    // Only the pane going away while its window stays is leaving: a minimised window hides its
    // widgets with spontaneous events, and a hidden window is hidden before its widgets.
    if (!event->spontaneous() && !window()->isHidden()) {
        commitOnLeaving();
    }
}

} // namespace velloway
