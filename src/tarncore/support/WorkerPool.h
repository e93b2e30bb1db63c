#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velloway {

// A few threads for blocking work (host-name lookups) so the engine queue never waits on
// it; the work posts its result back to the queue that wants it. The destructor drops the
// work not yet started and never waits for work under way, which may block for as long as a
// name server lets it: such work must hold nothing that dies with its submitter.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> work);

private:
    // Shared with the threads, which outlive the pool while their last job runs.
    struct Jobs {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> waiting;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<Jobs>& jobs);

    std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>();
};

} // namespace velloway
