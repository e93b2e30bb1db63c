#pragma once

#include <functional>

namespace velloway {

// The thread that owns what the user sees: the Qt GUI thread in the application, a serial
// queue in the headless runner and in tests. The engine only ever posts to it, never waits.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace velloway
