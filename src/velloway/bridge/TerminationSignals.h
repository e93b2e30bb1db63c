#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

namespace velloway {

// Turns SIGTERM, SIGINT and SIGHUP (a log-out or `kill`) into a call on the GUI thread, where
// the sessions can be stopped properly before the application ends. Once quitting has begun,
// the application's ShutdownGuard takes SIGTERM and SIGINT over.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace velloway
