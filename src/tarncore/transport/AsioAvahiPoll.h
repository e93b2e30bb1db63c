#pragma once

#include <asio/io_context.hpp>
#include <avahi-common/watch.h>
#include <memory>

namespace velloway {

// Avahi's event-loop interface on an Asio loop: Avahi's file descriptors are watched with
// Asio's readiness waits and its time-outs are steady timers, so every Avahi callback runs
// on the thread that runs the loop. Every function of the interface, and the destructor,
// must be called on that thread.
class AsioAvahiPoll {
public:
    explicit AsioAvahiPoll(asio::io_context& context);
    ~AsioAvahiPoll();
    AsioAvahiPoll(const AsioAvahiPoll&) = delete;
    AsioAvahiPoll& operator=(const AsioAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

    // The watches and time-outs handed out, defined with the implementation.
    struct Handles;

private:
    std::unique_ptr<Handles> handles_;
    AvahiPoll api_{};
};

} // namespace velloway
