#include "support/SerialQueue.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <pthread.h>

namespace velloway {

namespace {

std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(value, 0.0)));
}

// A steady timer that re-arms itself for repeating work. Its state lives in a shared block
// so a callback already queued when the handle is cancelled sees the cancellation.
class QueueTimer : public TimerHandle, public std::enable_shared_from_this<QueueTimer> {
public:
    QueueTimer(asio::io_context& context, std::function<void()> work, double period)
        : timer_(context), work_(std::move(work)), period_(period) {}

    void start(double delay) {
        timer_.expires_after(seconds(delay));
        arm();
    }

    void cancel() override {
        // Cancelling from another thread is posted so the timer is only touched on its queue.
        cancelled_ = true;
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    void arm() {
        timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            const auto self = weak.lock();
            if (!self || error || self->cancelled_) {
                return;
            }
            if (self->period_ > 0) {
                // On time, the next run keeps the rhythm; after a stall the timer runs once and
                // takes up its rhythm from now, instead of once per period missed.
                const auto next = self->timer_.expiry() + seconds(self->period_);
                const auto now = asio::steady_timer::clock_type::now();
                self->timer_.expires_at(next > now ? next : now + seconds(self->period_));
                self->arm();
            }
            self->work_();
        });
    }

    asio::steady_timer timer_;
    std::function<void()> work_;
    double period_;
    std::atomic<bool> cancelled_{false};
};

// The handle owned by the caller; dropping it cancels the timer.
class OwnedTimer : public TimerHandle {
public:
    explicit OwnedTimer(std::shared_ptr<QueueTimer> timer) : timer_(std::move(timer)) {}
    ~OwnedTimer() override { timer_->cancel(); }
    void cancel() override { timer_->cancel(); }

private:
    std::shared_ptr<QueueTimer> timer_;
};

thread_local const SerialQueue* currentQueue = nullptr;

} // namespace

void QueuePoster::post(std::function<void()> work) const {
    if (const auto context = context_.lock()) {
        asio::post(*context, std::move(work));
    }
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), work_(asio::make_work_guard(*context_)) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        currentQueue = this;
        context_->run();
    });
}

SerialQueue::~SerialQueue() {
    work_.reset();
    asio::post(*context_, [this] { context_->stop(); });
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialQueue::post(std::function<void()> work) {
    asio::post(*context_, std::move(work));
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    asio::post(*context_, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

bool SerialQueue::isCurrent() const {
    return currentQueue == this;
}

std::unique_ptr<TimerHandle> SerialQueue::after(double delay, std::function<void()> work) {
    auto timer = std::make_shared<QueueTimer>(*context_, std::move(work), 0);
    post([timer, delay] { timer->start(delay); });
    return std::make_unique<OwnedTimer>(timer);
}

std::unique_ptr<TimerHandle> SerialQueue::every(double firstDelay, double period, double,
                                                std::function<void()> work) {
    auto timer = std::make_shared<QueueTimer>(*context_, std::move(work), period);
    post([timer, firstDelay] { timer->start(firstDelay); });
    return std::make_unique<OwnedTimer>(timer);
}

} // namespace velloway
