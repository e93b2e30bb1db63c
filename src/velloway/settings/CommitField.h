#pragma once

#include <QLineEdit>
#include <functional>

namespace velloway {

// A text field whose edits count only when committed: on Return and when it loses focus to
// another widget of its window. A commit shows the stored value again (a refused one puts the
// old value back). New stored values do not disturb a draft, even while the window is not the
// active one; switching to another window, hiding or minimising the window keep the draft.
// When the field goes away (its pane closes or is replaced) with an uncommitted draft, that
// draft is committed once and the answer ignored.
class CommitField : public QLineEdit {
    Q_OBJECT
public:
    // Answers whether the edited text was accepted.
    using Commit = std::function<bool(const QString&)>;

    CommitField(const QString& title, const QString& prompt, Commit commit,
                QWidget* parent = nullptr);
    ~CommitField() override;

    // The stored value, shown unless the field holds a draft.
    void setValue(const QString& value);
    const QString& value() const { return value_; }

    // Commits the draft if it differs from the stored value.
    void apply();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void commitOnLeaving();
    void showValue();
    bool hasDraft() const { return text() != shown_; }

    QString value_;
    QString shown_; // the stored value the field last showed; any other text is a draft
    Commit commit_;
};

} // namespace velloway
