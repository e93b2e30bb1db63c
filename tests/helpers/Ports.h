#pragma once

#include "transport/PortOwner.h"
#include "transport/UDPSocketPair.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velloway::test {

// A socket bound to a port, as another program holding it would be: dual-stack IPv6, or
// IPv4 only.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port, int family = AF_INET6)
        : fd_(::socket(family, SOCK_DGRAM, 0)) {
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            return;
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool bound() const { return bound_; }
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
    bool bound_ = false;
};

// A pair of ports free right now, found by trying; never assumes a given port is free. The
// pair overlaps none of the pairs handed out earlier in this process, which sessions may not
// have bound yet.
// 127.0.0.1 at `port`, for plain IPv4 sockets.
inline sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline std::uint16_t freePortPair() {
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    static std::vector<std::uint16_t> handedOut;
    const std::scoped_lock lock(mutex);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(20000 + random() % 30000);
        const bool overlaps = std::ranges::any_of(
            handedOut, [&](std::uint16_t other) { return std::abs(port - other) <= 1; });
        if (!overlaps && UDPSocketPair::canBind(port)) {
            handedOut.push_back(port);
            return port;
        }
    }
    ADD_FAILURE() << "no free pair of ports";
    return 0;
}

// Whether this process holds a UDP socket bound to `port`. Unlike trying to bind it, this
// cannot be fooled by another program that took the port as soon as it was free.
inline bool processHoldsUDPPort(std::uint16_t port) {
    const auto owner = findUDPPortOwner(port);
    return owner && owner->process == ::getpid();
}

} // namespace velloway::test
