#include "settings/WelcomeView.h"

#include "settings/Icons.h"
#include "settings/Look.h"
#include "support/LinuxWording.h"
#include "ui/PlainText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velloway {

namespace {

constexpr int textWidth = 460;

// Centred, wrapped secondary text at most `textWidth` wide, added to `layout`. The label sits
// between stretches rather than being aligned, so it gets the height its wrapped lines need.
QLabel* addCentredText(const QString& text, QBoxLayout& layout, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(textWidth);
    Look::makeSecondary(*label);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(label, 1);
    row->addStretch();
    layout.addLayout(row);
    return label;
}

} // namespace

WelcomeView::WelcomeView(std::function<void()> onAdd, std::function<void()> onImport,
                         QWidget* parent)
    : QWidget(parent), add_(new QPushButton(QStringLiteral("Add a Session"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(16);
    layout->addStretch();

    auto* plug = new PlainLabel(this);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    plug->setPixmap(Icons::din(56, 0, secondary));
    plug->setAlignment(Qt::AlignCenter);
    layout->addWidget(plug);

    auto* welcome = new PlainLabel(QStringLiteral("Welcome to Velloway"), this);
    welcome->setFont(Look::title(welcome->font()));
    welcome->setAlignment(Qt::AlignCenter);
    layout->addWidget(welcome);
    addCentredText(QString::fromStdString(LinuxWording::welcomeText), *layout, this);

    connect(add_, &QPushButton::clicked, this, [onAdd] { onAdd(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add_);
    if (onImport) {
        auto* import = new QPushButton(QString::fromStdString(LinuxWording::importButton), this);
        connect(import, &QPushButton::clicked, this, [onImport] { onImport(); });
        buttons->addWidget(import);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* hint = addCentredText(QString::fromStdString(LinuxWording::trayHint), *layout, this);
    hint->setFont(Look::callout(hint->font()));
    layout->addStretch();
}

// The add button answers Return wherever the focus is in the pane.
void WelcomeView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        add_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velloway
