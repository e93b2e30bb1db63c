#include "support/SerialQueue.h"

#include "helpers/Eventually.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace velloway {
namespace {

using test::eventually;

TEST(SerialQueue, RunsPostedWorkInOrderOnItsNamedThread) {
    SerialQueue queue("Velloway.engine");
    std::vector<int> order;
    std::string threadName;
    for (int i = 0; i < 100; ++i) {
        queue.post([&order, i] { order.push_back(i); });
    }
    queue.sync([&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        EXPECT_TRUE(queue.isCurrent());
    });
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(threadName, "Velloway.engine");
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(SerialQueue, SyncFromTheQueueItselfDoesNotDeadlock) {
    SerialQueue queue("test");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(SerialQueue, TimersFireOnTheQueueAndStopWhenCancelled) {
    SerialQueue queue("test");
    std::atomic<int> once{0};
    std::atomic<int> repeats{0};
    std::atomic<int> cancelled{0};
    auto single = queue.after(0.01, [&] {
        EXPECT_TRUE(queue.isCurrent());
        ++once;
    });
    auto repeating = queue.every(0.01, 0.01, 0.001, [&] { ++repeats; });
    auto dropped = queue.after(0.01, [&] { ++cancelled; });
    dropped.reset();
    ASSERT_TRUE(eventually([&] { return once == 1 && repeats >= 3; }));
    repeating->cancel();
    queue.sync([] {});
    const int seen = repeats;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(repeats, seen);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST(SerialQueue, RepeatingWorkMayCancelItself) {
    SerialQueue queue("test");
    std::atomic<int> runs{0};
    std::unique_ptr<TimerHandle> timer;
    queue.sync([&] {
        timer = queue.every(0, 0.005, 0, [&] {
            if (++runs == 3) {
                timer.reset();
            }
        });
    });
    ASSERT_TRUE(eventually([&] { return runs >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs, 3);
    queue.sync([&] { EXPECT_EQ(timer, nullptr); });
}

// A stalled queue (a long piece of work, a suspended process) must not replay every period it
// missed: 100 periods pass during the stall, and the timer runs once for them, then keeps time.
TEST(SerialQueue, RepeatingTimersRunOnceAfterAStall) {
    SerialQueue queue("test");
    std::atomic<int> runs{0};
    auto timer = queue.every(0.01, 0.01, 0, [&] { ++runs; });
    ASSERT_TRUE(eventually([&] { return runs >= 1; }));
    std::atomic<int> atStallEnd{0};
    queue.sync([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        atStallEnd = runs.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.sync([] {});
    // One catch-up run, then one per 10 ms of the 50 ms waited (fewer on a busy machine).
    EXPECT_LE(runs - atStallEnd, 10);
}

} // namespace
} // namespace velloway
