#pragma once

#include "support/MainQueue.h"

#include <QObject>

namespace velloway {

// The engine's main thread in the application: work is queued onto the Qt GUI thread's
// event loop. Work still queued when the queue goes is dropped.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    void post(std::function<void()> work) override;

private:
    QObject context_; // lives on the GUI thread; queued calls die with it
};

} // namespace velloway
