#include "Loopback.h"

#include "helpers/Eventually.h"
#include "helpers/Ports.h"

#include <arpa/inet.h>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

namespace velloway::bench {

namespace {

constexpr double connectLimit = 20;

std::vector<PeerConfig> peersAt(const std::vector<std::uint16_t>& ports) {
    std::vector<PeerConfig> peers;
    for (const std::uint16_t port : ports) {
        peers.push_back({.name = "Port " + std::to_string(port),
                         .target = PeerTarget::address("127.0.0.1", port)});
    }
    return peers;
}

} // namespace

Bytes numberedNote(std::uint32_t index) {
    constexpr std::uint32_t velocities = 127;
    return {static_cast<std::uint8_t>(0x90 | (index / velocities / 128 % 16)),
            static_cast<std::uint8_t>(index / velocities % 128),
            static_cast<std::uint8_t>(1 + index % velocities)};
}

void Arrivals::add() {
    if (++count_ >= awaited_) {
        const std::lock_guard lock(mutex_);
        reached_.notify_one();
    }
}

bool Arrivals::waitFor(std::uint64_t total, double limitSeconds) {
    std::unique_lock lock(mutex_);
    awaited_ = total;
    const bool reached = reached_.wait_for(lock, std::chrono::duration<double>(limitSeconds),
                                           [&] { return count_ >= total; });
    awaited_ = nobodyWaits;
    return reached;
}

LoopbackSession::LoopbackSession(SerialQueue& queue, const std::string& name,
                                 const std::vector<std::uint16_t>& invitedPorts,
                                 OnReceive onReceive)
    : queue_(queue), port_(test::freePortPair()),
      resolver_(std::make_shared<NetworkResolver>(queue)) {
    const SessionConfig config{.name = name, .port = port_, .peers = peersAt(invitedPorts)};
    queue_.sync([&] {
        session_ = NetworkSession::create(
            config,
            {.queue = queue_, .timers = queue_, .resolver = resolver_, .advertiser = nullptr});
        session_->onReceive = std::move(onReceive);
        session_->start();
    });
}

LoopbackSession::~LoopbackSession() {
    queue_.sync([this] {
        session_->stop();
        session_.reset();
    });
}

bool LoopbackSession::waitUntilConnected() {
    return test::eventually(
        [this] {
            SessionStatus status;
            queue_.sync([&] { status = session_->status(); });
            return status.connectedPeers() == status.peers.size();
        },
        connectLimit);
}

PlainSocket::PlainSocket(int type) : fd_(::socket(AF_INET, SOCK_DGRAM | type, 0)) {
    const sockaddr_in address = test::loopbackAddress(0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

PlainSocket::~PlainSocket() {
    ::close(fd_);
}

std::uint16_t PlainSocket::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace velloway::bench
