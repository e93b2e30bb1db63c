#pragma once

#include <QLineEdit>
#include <functional>

namespace velloway {

// A text field whose edits count only when committed: on Return and when it loses focus.
// A refused commit puts the stored value back. While the user edits, new stored values do not
// disturb the draft. When the field goes away (its pane closes or is replaced) with an
// uncommitted draft, that draft is committed once and the answer ignored.
class CommitField : public QLineEdit {
    Q_OBJECT
public:
    // Answers whether the edited text was accepted.
    using Commit = std::function<bool(const QString&)>;

    CommitField(const QString& title, const QString& prompt, Commit commit,
                QWidget* parent = nullptr);
    ~CommitField() override;

    // The stored value, shown whenever the user is not editing.
    void setValue(const QString& value);
    const QString& value() const { return value_; }

    // Commits the draft if it differs from the stored value.
    void apply();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void commitOnLeaving();

    QString value_;
    Commit commit_;
};

} // namespace velloway
