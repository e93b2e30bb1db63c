#include "transport/AsioAvahiPoll.h"

#include "support/WhileAlive.h"

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <avahi-common/timeval.h>
#include <chrono>
#include <map>
#include <poll.h>

namespace velloway {

namespace {

// One Asio descriptor per file descriptor, shared by every watch on it: the reactor takes
// each descriptor only once. Released, never closed, since the descriptor is Avahi's.
class SharedDescriptor {
public:
    explicit SharedDescriptor(asio::io_context& context) : stream(context) {}
    SharedDescriptor(const SharedDescriptor&) = delete;
    SharedDescriptor& operator=(const SharedDescriptor&) = delete;
    ~SharedDescriptor() {
        if (stream.is_open()) {
            stream.release(); // ends the waits still pending, with operation_aborted
        }
    }

    asio::posix::stream_descriptor stream;
};

// The events of `wanted` that `fd` reports right now, with errors and hang-ups always.
AvahiWatchEvent readyEvents(int fd, AvahiWatchEvent wanted) {
    pollfd entry{fd, static_cast<short>(wanted & (POLLIN | POLLOUT)), 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return AvahiWatchEvent(0);
    }
    return static_cast<AvahiWatchEvent>(entry.revents & (wanted | POLLERR | POLLHUP));
}

class Watch : public std::enable_shared_from_this<Watch> {
public:
    Watch(AsioAvahiPoll::Handles& handles, std::shared_ptr<SharedDescriptor> descriptor, int fd,
          AvahiWatchEvent wanted, AvahiWatchCallback callback, void* userdata)
        : handles_(handles), descriptor_(std::move(descriptor)), fd_(fd), wanted_(wanted),
          callback_(callback), userdata_(userdata) {}

    AsioAvahiPoll::Handles& handles() const { return handles_; }
    AvahiWatchEvent happened() const { return happened_; }

    void want(AvahiWatchEvent events) {
        wanted_ = events;
        arm();
    }

    void close() { closed_ = true; }

    void arm() {
        armWait(AVAHI_WATCH_IN);
        armWait(AVAHI_WATCH_OUT);
    }

private:
    bool& pending(AvahiWatchEvent direction) {
        return direction == AVAHI_WATCH_IN ? readPending_ : writePending_;
    }

    // At most one wait per direction: a wait that outlives the interest in its direction
    // ends harmlessly once the descriptor is ready or released.
    void armWait(AvahiWatchEvent direction) {
        if (closed_ || pending(direction) || (wanted_ & direction) == 0) {
            return;
        }
        pending(direction) = true;
        const auto type = direction == AVAHI_WATCH_IN ? asio::posix::stream_descriptor::wait_read
                                                      : asio::posix::stream_descriptor::wait_write;
        descriptor_->stream.async_wait(
            type,
            whileAlive(weak_from_this(), [direction](auto& self, const std::error_code& error) {
                self.ready(direction, error);
            }));
    }

    void ready(AvahiWatchEvent direction, const std::error_code& error) {
        pending(direction) = false;
        if (error || closed_) {
            return;
        }
        happened_ = readyEvents(fd_, wanted_);
        if (happened_ != 0) {
            // The callback may free this watch; the caller's reference keeps it until we return.
            callback_(reinterpret_cast<AvahiWatch*>(this), fd_, happened_, userdata_);
        }
        arm();
    }

    AsioAvahiPoll::Handles& handles_;
    std::shared_ptr<SharedDescriptor> descriptor_;
    int fd_;
    AvahiWatchEvent wanted_;
    AvahiWatchEvent happened_ = AvahiWatchEvent(0);
    AvahiWatchCallback callback_;
    void* userdata_;
    bool readPending_ = false;
    bool writePending_ = false;
    bool closed_ = false;
};

class Timeout : public std::enable_shared_from_this<Timeout> {
public:
    Timeout(AsioAvahiPoll::Handles& handles, asio::io_context& context,
            AvahiTimeoutCallback callback, void* userdata)
        : handles_(handles), timer_(context), callback_(callback), userdata_(userdata) {}

    AsioAvahiPoll::Handles& handles() const { return handles_; }

    // Fires once at `when`, an absolute time of the wall clock as Avahi gives it; never
    // when `when` is null. A new time replaces the old one.
    void set(const timeval* when) {
        close();
        if (when == nullptr) {
            return;
        }
        timer_.expires_after(std::chrono::microseconds(std::max<AvahiUsec>(0, -avahi_age(when))));
        timer_.async_wait(whileAlive(
            weak_from_this(), [generation = generation_](auto& self, const std::error_code& error) {
                if (!error && self.generation_ == generation) {
                    self.callback_(reinterpret_cast<AvahiTimeout*>(&self), self.userdata_);
                }
            }));
    }

    // A completion already queued sees the new generation and does nothing.
    void close() {
        ++generation_;
        timer_.cancel();
    }

private:
    AsioAvahiPoll::Handles& handles_;
    asio::steady_timer timer_;
    AvahiTimeoutCallback callback_;
    void* userdata_;
    std::uint64_t generation_ = 0;
};

Watch& watchOf(AvahiWatch* watch) {
    return *reinterpret_cast<Watch*>(watch);
}

Timeout& timeoutOf(AvahiTimeout* timeout) {
    return *reinterpret_cast<Timeout*>(timeout);
}

} // namespace

struct AsioAvahiPoll::Handles {
    explicit Handles(asio::io_context& loop) : context(loop) {}

    std::shared_ptr<SharedDescriptor> descriptor(int fd) {
        if (auto existing = descriptors[fd].lock()) {
            return existing;
        }
        auto created = std::make_shared<SharedDescriptor>(context);
        std::error_code error;
        created->stream.assign(fd, error);
        if (error) {
            return nullptr;
        }
        descriptors[fd] = created;
        return created;
    }

    asio::io_context& context;
    std::map<int, std::weak_ptr<SharedDescriptor>> descriptors;
    // The strong references; completions hold weak ones, so a freed handle goes quiet.
    std::map<const Watch*, std::shared_ptr<Watch>> watches;
    std::map<const Timeout*, std::shared_ptr<Timeout>> timeouts;
};

namespace {

AsioAvahiPoll::Handles& handlesOf(const AvahiPoll* api) {
    return *static_cast<AsioAvahiPoll::Handles*>(api->userdata);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events,
                     AvahiWatchCallback callback, void* userdata) {
    auto& handles = handlesOf(api);
    auto descriptor = handles.descriptor(fd);
    if (!descriptor) {
        return nullptr;
    }
    auto watch =
        std::make_shared<Watch>(handles, std::move(descriptor), fd, events, callback, userdata);
    handles.watches[watch.get()] = watch;
    watch->arm();
    return reinterpret_cast<AvahiWatch*>(watch.get());
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    watchOf(watch).want(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watchOf(watch).happened();
}

void watchFree(AvahiWatch* handle) {
    Watch& watch = watchOf(handle);
    watch.close();
    watch.handles().watches.erase(&watch);
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto& handles = handlesOf(api);
    auto timeout = std::make_shared<Timeout>(handles, handles.context, callback, userdata);
    handles.timeouts[timeout.get()] = timeout;
    timeout->set(when);
    return reinterpret_cast<AvahiTimeout*>(timeout.get());
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* when) {
    timeoutOf(timeout).set(when);
}

void timeoutFree(AvahiTimeout* handle) {
    Timeout& timeout = timeoutOf(handle);
    timeout.close();
    timeout.handles().timeouts.erase(&timeout);
}

} // namespace

AsioAvahiPoll::AsioAvahiPoll(asio::io_context& context)
    : handles_(std::make_unique<Handles>(context)) {
    api_.userdata = handles_.get();
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

AsioAvahiPoll::~AsioAvahiPoll() = default;

} // namespace velloway
