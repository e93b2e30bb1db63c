#include "support/WorkerPool.h"

#include <thread>

namespace velloway {

WorkerPool::WorkerPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) {
        std::thread([jobs = jobs_] { run(jobs); }).detach();
    }
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(jobs_->mutex);
        jobs_->stopping = true;
        dropped.swap(jobs_->waiting);
    }
    jobs_->wake.notify_all();
    // `dropped` goes here, on the caller's thread, with whatever its work held.
}

void WorkerPool::submit(std::function<void()> work) {
    {
        std::lock_guard lock(jobs_->mutex);
        jobs_->waiting.push_back(std::move(work));
    }
    jobs_->wake.notify_one();
}

void WorkerPool::run(const std::shared_ptr<Jobs>& jobs) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(jobs->mutex);
            jobs->wake.wait(lock, [&jobs] { return jobs->stopping || !jobs->waiting.empty(); });
            if (jobs->stopping) {
                return;
            }
            job = std::move(jobs->waiting.front());
            jobs->waiting.pop_front();
        }
        job();
    }
}

} // namespace velloway
