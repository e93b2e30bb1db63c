#include "transport/NetworkResolver.h"

#include "transport/BonjourResolve.h"

#include <netdb.h>
#include <sys/socket.h>

namespace velloway {

NetworkResolver::NetworkResolver(SerialQueue& queue) : queue_(queue) {}

void NetworkResolver::resolve(const PeerTarget& target, Completion completion) {
    if (const auto* byAddress = std::get_if<PeerTarget::Address>(&target.value)) {
        resolveAddress(*byAddress, std::move(completion));
    } else {
        resolveBonjour(std::get<PeerTarget::Bonjour>(target.value), std::move(completion));
    }
}

std::string_view NetworkResolver::trimmedHost(std::string_view host) {
    const auto trimmed = [](char c) { return c == '[' || c == ']' || c == ' '; };
    while (!host.empty() && trimmed(host.front())) {
        host.remove_prefix(1);
    }
    while (!host.empty() && trimmed(host.back())) {
        host.remove_suffix(1);
    }
    return host;
}

void NetworkResolver::resolveAddress(const PeerTarget::Address& target, Completion completion) {
    const std::string host(trimmedHost(target.host));
    if (auto numeric = SocketAddress::fromIP(host, target.port)) {
        queue_.post([completion = std::move(completion), numeric] { completion(numeric); });
        return;
    }
    // The lookup may outlive the resolver and its queue: it holds neither.
    lookups_.submit(
        [poster = queue_.poster(), host, port = target.port, completion = std::move(completion)] {
            auto found = lookUp(host, port);
            poster.post([completion, found] { completion(found); });
        });
}

void NetworkResolver::resolveBonjour(const PeerTarget::Bonjour& target, Completion completion) {
    BonjourResolve::start(target.name, queue_, bonjourTimeout, std::move(completion));
}

std::optional<SocketAddress> NetworkResolver::lookUp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        return std::nullopt;
    }
    std::optional<SocketAddress> firstIPv6;
    std::optional<SocketAddress> chosen;
    for (const addrinfo* entry = results; entry != nullptr && !chosen; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr) {
            continue;
        }
        auto address = SocketAddress::fromSystem(entry->ai_addr);
        if (!address) {
            continue;
        }
        address->setPort(port);
        if (address->isIPv4()) {
            chosen = address;
        } else if (!firstIPv6) {
            firstIPv6 = address;
        }
    }
    ::freeaddrinfo(results);
    return chosen ? chosen : firstIPv6;
}

} // namespace velloway
