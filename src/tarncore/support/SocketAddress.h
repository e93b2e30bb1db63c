#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace velloway {

// The one peer address type of the engine: an IPv6 socket address, with IPv4 peers held
// as IPv4-mapped addresses (::ffff:a.b.c.d) so one dual-stack socket serves both families.
// Flow information is always 0.
class SocketAddress {
public:
    // The unspecified address :: with port 0.
    SocketAddress();
    explicit SocketAddress(const sockaddr_in6& address);

    // From an address record as the system returns it: IPv6 is copied, IPv4 becomes
    // IPv4-mapped, any other family gives none.
    static std::optional<SocketAddress> fromSystem(const sockaddr* address);
    // From numeric text ("192.168.1.20", "fe80::1%eth0"); host names are never looked up.
    static std::optional<SocketAddress> fromIP(std::string_view text, std::uint16_t port);

    const sockaddr_in6& storage() const { return storage_; }
    std::uint16_t port() const;
    void setPort(std::uint16_t port);
    std::uint32_t scopeID() const { return storage_.sin6_scope_id; }
    bool isIPv4() const;
    // "192.168.1.20", or "fe80::1%eth0" when the scope names a known interface.
    std::string host() const;
    // "192.168.1.20:5004" or "[fe80::1%eth0]:5004".
    std::string description() const;
    SocketAddress withPort(std::uint16_t port) const;
    // Same address bytes; scope ids must agree only when both are set on an IPv6 address.
    bool sameHost(const SocketAddress& other) const;

    bool operator==(const SocketAddress& other) const;
    std::size_t hash() const;

private:
    sockaddr_in6 storage_{};
};

} // namespace velloway

template <> struct std::hash<velloway::SocketAddress> {
    std::size_t operator()(const velloway::SocketAddress& address) const noexcept {
        return address.hash();
    }
};
