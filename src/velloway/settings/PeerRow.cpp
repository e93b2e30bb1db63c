#include "settings/PeerRow.h"

#include "settings/Icons.h"
#include "settings/Look.h"
#include "ui/PlainText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace velloway {

namespace {

constexpr int dotSize = 10;

QIcon trashIcon(const QWidget& widget) {
    return QIcon::fromTheme(QStringLiteral("user-trash"),
                            widget.style()->standardIcon(QStyle::SP_TrashIcon));
}

} // namespace

PeerRow::PeerRow(Action onReconnect, Action onRemove, QWidget* parent)
    : QWidget(parent), dot_(new PlainLabel(this)), name_(new PlainLabel(this)),
      target_(new PlainLabel(this)), detail_(new PlainLabel(this)),
      reconnect_(new QPushButton(this)), remove_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(10);
    dot_->setFixedSize(dotSize, dotSize);
    layout->addWidget(dot_, 0, Qt::AlignVCenter);

    auto* names = new QHBoxLayout;
    names->setSpacing(6);
    names->addWidget(name_);
    names->addWidget(target_);
    names->addStretch();
    Look::makeSecondary(*target_);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addLayout(names);
    column->addWidget(detail_);
    Look::makeCaption(*detail_);
    layout->addLayout(column, 1);

    connect(reconnect_, &QPushButton::clicked, this, [this, onReconnect] { onReconnect(peer_); });
    layout->addWidget(reconnect_, 0, Qt::AlignVCenter);
    remove_->setIcon(trashIcon(*this));
    remove_->setAutoRaise(true);
    remove_->setToolTip(PlainText::toolTip(QStringLiteral("Remove this peer")));
    remove_->setAccessibleName(QStringLiteral("Remove this peer"));
    connect(remove_, &QToolButton::clicked, this, [this, onRemove] { onRemove(peer_); });
    layout->addWidget(remove_, 0, Qt::AlignVCenter);
}

void PeerRow::show(const PeerListRow& row, const QString& detail) {
    const PeerStatus& peer = row.peer;
    peer_ = peer.id;
    const StatusColor color = !row.sessionOn
                                  ? StatusColor::off
                                  : (peer.connected ? StatusColor::green : StatusColor::red);
    dot_->setPixmap(Icons::dot(color, dotSize, palette()));
    name_->setText(QString::fromStdString(peer.name));
    target_->setText(QString::fromStdString(peer.target));
    target_->setVisible(peer.target != peer.name);
    detail_->setText(detail);
    reconnect_->setVisible(row.sessionOn);
    reconnect_->setText(peer.connected ? QStringLiteral("Reconnect") : QStringLiteral("Try Now"));
    const QString reconnectHelp = peer.connected
                                      ? QStringLiteral("Disconnect and connect again")
                                      : QStringLiteral("Try connecting now instead of waiting");
    reconnect_->setToolTip(PlainText::toolTip(reconnectHelp));
    const QString peerName = QString::fromStdString(peer.name);
    setAccessibleName(peerName);
    setAccessibleDescription(detail);
    reconnect_->setAccessibleDescription(reconnectHelp + QStringLiteral(": ") + peerName);
    remove_->setAccessibleDescription(peerName);
}

} // namespace velloway
