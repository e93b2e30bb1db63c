#pragma once

#include "support/TimerSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velloway::test {

// Timers on a clock that only the test moves: advance() runs the work that falls due, in
// time order, on the calling thread (call it on the queue that owns the timers).
class ManualTimers : public TimerSource {
public:
    double now = 1000;
    std::size_t runs = 0; // how often timed work has run

    std::function<double()> clock() {
        return [this] { return now; };
    }

    std::unique_ptr<TimerHandle> after(double delay, std::function<void()> work) override;
    std::unique_ptr<TimerHandle> every(double firstDelay, double period, double leeway,
                                       std::function<void()> work) override;

    void advance(double seconds);

private:
    struct Entry {
        double due;
        double period; // 0: once
        std::function<void()> work;
        std::shared_ptr<bool> alive;
        std::uint64_t order;
    };

    std::unique_ptr<TimerHandle> add(double delay, double period, std::function<void()> work);

    std::vector<Entry> entries_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace velloway::test
