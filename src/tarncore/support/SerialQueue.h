#pragma once

#include "support/TimerSource.h"

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velloway {

// A way to post to a queue from another thread without depending on the queue's life: work
// posted after the queue has ended is dropped (destroyed unrun). Copyable; any thread.
class QueuePoster {
public:
    void post(std::function<void()> work) const;

private:
    friend class SerialQueue;
    explicit QueuePoster(std::weak_ptr<asio::io_context> context) : context_(std::move(context)) {}

    std::weak_ptr<asio::io_context> context_;
};

// One thread running one Asio loop: work posted to it runs in order, one item at a time.
// Sockets, timers and completions of one subsystem all deliver here, so its state needs
// no locks.
class SerialQueue : public TimerSource {
public:
    // `label` names the thread (the first 15 characters are what the system keeps).
    explicit SerialQueue(std::string label);
    // Stops the loop after the work already queued and joins the thread.
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    // Runs `work` on the queue and waits for it. From the queue's own thread it runs at
    // once instead of waiting for itself.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;
    // For deliveries from another queue that must never wait for this one, nor outlive it.
    QueuePoster poster() const { return QueuePoster(context_); }

    std::unique_ptr<TimerHandle> after(double delay, std::function<void()> work) override;
    std::unique_ptr<TimerHandle> every(double firstDelay, double period, double leeway,
                                       std::function<void()> work) override;

    asio::io_context& context() { return *context_; }
    const std::string& label() const { return label_; }

private:
    std::string label_;
    // Shared only for the moment a poster is inside post(): the loop ends with the queue.
    std::shared_ptr<asio::io_context> context_ = std::make_shared<asio::io_context>();
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace velloway
