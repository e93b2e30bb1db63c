#pragma once

#include <functional>
#include <memory>

namespace velloway {

// A scheduled callback; destroying the handle (or cancel()) makes sure it never runs again.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

// Where delayed and repeating work is scheduled. Callbacks run on the owner's serial queue.
// Tests replace it with a source whose time they move by hand.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Runs `work` once, `delay` seconds from now.
    virtual std::unique_ptr<TimerHandle> after(double delay, std::function<void()> work) = 0;
    // Runs `work` after `firstDelay` seconds and then every `period` seconds; `leeway` is
    // how late a run may be to save wake-ups.
    virtual std::unique_ptr<TimerHandle> every(double firstDelay, double period, double leeway,
                                               std::function<void()> work) = 0;
};

} // namespace velloway
