#pragma once

#include "bridge/SessionPaneModels.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velloway {

// One configured peer in the session pane: its dot, name, target and detail line, a
// "Reconnect" or "Try Now" button while the session is on, and a button that removes it.
class PeerRow : public QWidget {
public:
    using Action = std::function<void(const UUID& peer)>;

    PeerRow(Action onReconnect, Action onRemove, QWidget* parent = nullptr);

    // Shows the peer of `row` with the detail line `detail`.
    void show(const PeerListRow& row, const QString& detail);

private:
    UUID peer_;
    QLabel* dot_;
    QLabel* name_;
    QLabel* target_;
    QLabel* detail_;
    QPushButton* reconnect_;
    QToolButton* remove_;
};

} // namespace velloway
