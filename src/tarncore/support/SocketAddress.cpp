#include "support/SocketAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>

namespace velloway {

namespace {

constexpr std::size_t addressBytes = 16;

sockaddr_in6 mappedIPv4(const in_addr& address, std::uint16_t networkPort) {
    sockaddr_in6 storage{};
    storage.sin6_family = AF_INET6;
    storage.sin6_port = networkPort;
    storage.sin6_addr.s6_addr[10] = 0xFF;
    storage.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&storage.sin6_addr.s6_addr[12], &address, 4);
    return storage;
}

} // namespace

SocketAddress::SocketAddress() {
    storage_.sin6_family = AF_INET6;
}

SocketAddress::SocketAddress(const sockaddr_in6& address) {
    storage_.sin6_family = AF_INET6;
    storage_.sin6_port = address.sin6_port;
    storage_.sin6_addr = address.sin6_addr;
    storage_.sin6_scope_id = address.sin6_scope_id;
}

std::optional<SocketAddress> SocketAddress::fromSystem(const sockaddr* address) {
    if (address == nullptr) {
        return std::nullopt;
    }
    switch (address->sa_family) {
    case AF_INET6:
        return SocketAddress(*reinterpret_cast<const sockaddr_in6*>(address));
    case AF_INET: {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        return SocketAddress(mappedIPv4(ipv4->sin_addr, ipv4->sin_port));
    }
    default:
        return std::nullopt;
    }
}

std::optional<SocketAddress> SocketAddress::fromIP(std::string_view text, std::uint16_t port) {
    std::string addressText(text);
    std::uint32_t scope = 0;
    if (const auto percent = addressText.find('%'); percent != std::string::npos) {
        scope = if_nametoindex(addressText.substr(percent + 1).c_str());
        addressText.resize(percent);
    }
    in_addr ipv4{};
    if (inet_pton(AF_INET, addressText.c_str(), &ipv4) == 1) {
        return SocketAddress(mappedIPv4(ipv4, htons(port)));
    }
    sockaddr_in6 ipv6{};
    if (inet_pton(AF_INET6, addressText.c_str(), &ipv6.sin6_addr) != 1) {
        return std::nullopt;
    }
    ipv6.sin6_port = htons(port);
    ipv6.sin6_scope_id = scope;
    return SocketAddress(ipv6);
}

std::uint16_t SocketAddress::port() const {
    return ntohs(storage_.sin6_port);
}

void SocketAddress::setPort(std::uint16_t port) {
    storage_.sin6_port = htons(port);
}

bool SocketAddress::isIPv4() const {
    const std::uint8_t* bytes = storage_.sin6_addr.s6_addr;
    for (std::size_t i = 0; i < 10; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

std::string SocketAddress::host() const {
    const std::uint8_t* bytes = storage_.sin6_addr.s6_addr;
    if (isIPv4()) {
        return std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
               std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &storage_.sin6_addr, text, sizeof text);
    std::string result(text);
    char interfaceName[IF_NAMESIZE] = {};
    if (storage_.sin6_scope_id != 0 && if_indextoname(storage_.sin6_scope_id, interfaceName)) {
        result += "%";
        result += interfaceName;
    }
    return result;
}

std::string SocketAddress::description() const {
    const std::string portText = std::to_string(port());
    return isIPv4() ? host() + ":" + portText : "[" + host() + "]:" + portText;
}

SocketAddress SocketAddress::withPort(std::uint16_t port) const {
    SocketAddress copy = *this;
    copy.setPort(port);
    return copy;
}

bool SocketAddress::sameHost(const SocketAddress& other) const {
    if (std::memcmp(&storage_.sin6_addr, &other.storage_.sin6_addr, addressBytes) != 0) {
        return false;
    }
    return isIPv4() || scopeID() == 0 || other.scopeID() == 0 || scopeID() == other.scopeID();
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    return std::memcmp(&storage_.sin6_addr, &other.storage_.sin6_addr, addressBytes) == 0 &&
           storage_.sin6_port == other.storage_.sin6_port &&
           storage_.sin6_scope_id == other.storage_.sin6_scope_id;
}

std::size_t SocketAddress::hash() const {
    // FNV-1a over the address bytes, the port and the scope id: the fields equality compares.
    std::uint64_t value = 1469598103934665603ull;
    const auto mix = [&value](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            value = (value ^ bytes[i]) * 1099511628211ull;
        }
    };
    mix(&storage_.sin6_addr, addressBytes);
    mix(&storage_.sin6_port, sizeof storage_.sin6_port);
    mix(&storage_.sin6_scope_id, sizeof storage_.sin6_scope_id);
    return static_cast<std::size_t>(value);
}

} // namespace velloway
