#pragma once

#include "support/SerialQueue.h"

#include <functional>

namespace velloway {

// The thread that owns what the user sees: the Qt GUI thread in the application, a serial
// queue in the headless runner and in tests. The engine only ever posts to it, never waits.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

// A serial queue playing the main thread, where there is no user interface.
class SerialMainQueue : public MainQueue {
public:
    explicit SerialMainQueue(SerialQueue& queue) : queue_(queue) {}
    void post(std::function<void()> work) override { queue_.post(std::move(work)); }

private:
    SerialQueue& queue_;
};

} // namespace velloway
