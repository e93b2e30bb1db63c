#include "ManualTimers.h"

#include <algorithm>

namespace velloway::test {

namespace {

class Handle : public TimerHandle {
public:
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Handle() override { cancel(); }
    void cancel() override { *alive_ = false; }

private:
    std::shared_ptr<bool> alive_;
};

} // namespace

std::unique_ptr<TimerHandle> ManualTimers::after(double delay, std::function<void()> work) {
    return add(delay, 0, std::move(work));
}

std::unique_ptr<TimerHandle> ManualTimers::every(double firstDelay, double period, double,
                                                 std::function<void()> work) {
    return add(firstDelay, period, std::move(work));
}

std::unique_ptr<TimerHandle> ManualTimers::add(double delay, double period,
                                               std::function<void()> work) {
    auto alive = std::make_shared<bool>(true);
    entries_.push_back({now + delay, period, std::move(work), alive, nextOrder_++});
    return std::make_unique<Handle>(alive);
}

void ManualTimers::advance(double seconds) {
    const double end = now + seconds + 1e-9;
    for (;;) {
        std::erase_if(entries_, [](const Entry& entry) { return !*entry.alive; });
        const auto next =
            std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
        if (next == entries_.end() || next->due > end) {
            break;
        }
        now = std::max(now, next->due);
        auto work = next->work;
        auto alive = next->alive;
        if (next->period > 0) {
            next->due += next->period;
        } else {
            entries_.erase(next);
        }
        if (*alive) {
            ++runs;
            work();
        }
    }
    now = std::max(now, end - 1e-9);
}

} // namespace velloway::test
