#include "support/WorkerPool.h"

#include "helpers/Eventually.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace velloway {
namespace {

using test::eventually;

// A job that blocks, as a lookup on a name server that never answers does, until the test
// lets it go.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST(WorkerPool, EndsAtOnceWithoutRunningWaitingWorkNorWaitingForWorkUnderWay) {
    auto gate = std::make_shared<Gate>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto staleRan = std::make_shared<std::atomic<bool>>(false);
    auto pool = std::make_unique<WorkerPool>(1);
    pool->submit([gate, started] {
        *started = true;
        gate->opened.wait();
    });
    pool->submit([staleRan] { *staleRan = true; });
    ASSERT_TRUE(eventually([&] { return started->load(); }));

    auto ended = std::async(std::launch::async, [&pool] { pool.reset(); });
    const bool endedInTime = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate->open.set_value();
    ASSERT_TRUE(endedInTime) << "the pool waited for a blocked job";
    ended.get();

    // The blocked job finishes later on its own thread; the stale one never runs.
    const auto finished = std::weak_ptr(gate);
    gate.reset();
    EXPECT_TRUE(eventually([&] { return finished.expired(); }));
    EXPECT_FALSE(*staleRan);
}

TEST(WorkerPool, RunsEverySubmittedJobWhileItLives) {
    std::atomic<int> done{0};
    WorkerPool pool(4);
    for (int i = 0; i < 100; ++i) {
        pool.submit([&done] { ++done; });
    }
    EXPECT_TRUE(eventually([&] { return done == 100; }));
}

} // namespace
} // namespace velloway
