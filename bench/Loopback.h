#pragma once

// What the network benchmarks share: numbered notes, a count of arrivals that another thread
// waits for, engine sessions run in the benchmark's own process on loopback, and plain
// sockets there for the baselines.

#include "hosting/NetworkSession.h"
#include "support/Bytes.h"
#include "support/SerialQueue.h"
#include "transport/NetworkResolver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace velloway::bench {

// A note-on whose channel, key and velocity (never 0) spell `index`; 260,096 apart before
// they repeat, so a note that arrives says which one it is.
Bytes numberedNote(std::uint32_t index);

// Counts what arrives on other threads, for one thread that waits for a total.
class Arrivals {
public:
    void add();
    // Waits until `total` have arrived; false when `limitSeconds` pass first.
    bool waitFor(std::uint64_t total, double limitSeconds);
    std::uint64_t count() const { return count_; }

private:
    static constexpr std::uint64_t nobodyWaits = std::numeric_limits<std::uint64_t>::max();

    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> awaited_{nobodyWaits}; // add() wakes the waiter from here on
    std::mutex mutex_;
    std::condition_variable reached_;
};

// One engine session with no advertisement, on a pair of loopback ports free when it starts,
// that invites the sessions at `invitedPorts` on 127.0.0.1 and admits anyone. It lives on
// the caller's queue, where `onReceive` is called and where session() may be used.
class LoopbackSession {
public:
    using OnReceive = std::function<void(const std::vector<Bytes>&)>;

    LoopbackSession(SerialQueue& queue, const std::string& name,
                    const std::vector<std::uint16_t>& invitedPorts, OnReceive onReceive);
    ~LoopbackSession();
    LoopbackSession(const LoopbackSession&) = delete;
    LoopbackSession& operator=(const LoopbackSession&) = delete;

    std::uint16_t port() const { return port_; }
    NetworkSession& session() { return *session_; }
    // Waits until every invited session has accepted both invitations; false after a limit.
    bool waitUntilConnected();

private:
    SerialQueue& queue_;
    std::uint16_t port_;
    std::shared_ptr<NetworkResolver> resolver_;
    std::shared_ptr<NetworkSession> session_;
};

// A plain UDP socket bound to a port of 127.0.0.1 that the system chooses; `type` may add
// SOCK_NONBLOCK.
class PlainSocket {
public:
    explicit PlainSocket(int type = 0);
    ~PlainSocket();
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;

    int fd() const { return fd_; }
    std::uint16_t port() const;

private:
    int fd_;
};

} // namespace velloway::bench
