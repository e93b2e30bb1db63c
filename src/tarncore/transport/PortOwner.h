#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace velloway {

// A process that holds a UDP port: its program name as the system knows it, and its id.
struct PortOwner {
    std::string program;
    pid_t process = 0;
    bool operator==(const PortOwner&) const = default;
};

// The process that holds the local UDP port `port` (IPv4 or IPv6), found through /proc: the
// socket's inode in /proc/net/udp and udp6, then the process with a descriptor for that
// socket. None when no socket has the port or its process can't be seen (another user's
// processes hide their descriptors).
std::optional<PortOwner> findUDPPortOwner(std::uint16_t port);

} // namespace velloway
