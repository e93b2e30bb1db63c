#include "bridge/ManagerSignals.h"

#include "hosting/SessionManager.h"

namespace velloway {

namespace {

// Subscribes `signal` of `target` to every change of `value`.
template <typename T, typename Signal>
Subscription forward(const Published<T>& value, ManagerSignals* target, Signal signal) {
    return value.subscribe([target, signal](const T&) { (target->*signal)(); });
}

} // namespace

ManagerSignals::ManagerSignals(const SessionManager& manager, QObject* parent) : QObject(parent) {
    subscriptions_.push_back(forward(manager.config(), this, &ManagerSignals::configChanged));
    subscriptions_.push_back(forward(manager.statuses(), this, &ManagerSignals::statusesChanged));
    subscriptions_.push_back(forward(manager.overall(), this, &ManagerSignals::overallChanged));
    subscriptions_.push_back(forward(manager.headline(), this, &ManagerSignals::headlineChanged));
    subscriptions_.push_back(
        forward(manager.networkSessions(), this, &ManagerSignals::networkSessionsChanged));
    subscriptions_.push_back(
        forward(manager.localNetworkDenied(), this, &ManagerSignals::localNetworkDeniedChanged));
    subscriptions_.push_back(forward(manager.midi(), this, &ManagerSignals::midiChanged));
}

} // namespace velloway
