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
    if (!hasFocus()) {
        setText(value);
    }
}

void CommitField::apply() {
    if (text() != value_ && !commit_(text())) {
        setText(value_);
    }
}

void CommitField::commitOnLeaving() {
    if (text() != value_) {
        commit_(text());
        setText(value_); // an accepted text comes back as the stored value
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
    commitOnLeaving();
}

} // namespace velloway
