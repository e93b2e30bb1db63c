#pragma once

#include "support/Published.h"

#include <QObject>
#include <memory>
#include <vector>

namespace velloway {

class SessionManager;

// The manager's published values as Qt signals, for widgets and models. Each signal is
// emitted on the GUI thread after the new value is stored, and only when it changed.
class ManagerSignals : public QObject {
    Q_OBJECT
public:
    explicit ManagerSignals(const SessionManager& manager, QObject* parent = nullptr);

signals:
    void configChanged();
    void statusesChanged();
    void overallChanged();
    void headlineChanged();
    void networkSessionsChanged();
    void localNetworkDeniedChanged();
    void midiChanged();

private:
    std::vector<Subscription> subscriptions_;
};

} // namespace velloway
