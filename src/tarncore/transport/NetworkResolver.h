#pragma once

#include "protocol/PeerResolver.h"
#include "support/SerialQueue.h"
#include "support/WorkerPool.h"

#include <memory>
#include <string_view>

namespace velloway {

// Resolves peers on the network: numeric addresses at once, host names by a system lookup
// on worker threads, DNS-SD names by a DNS-SD resolution. Every completion is called
// exactly once, on `queue`, never inside resolve(), while the resolver lives; a host-name
// lookup still waiting or under way when it is destroyed completes never. Destroy it before
// the queue.
class NetworkResolver : public PeerResolver {
public:
    static constexpr double bonjourTimeout = 5;

    explicit NetworkResolver(SerialQueue& queue);

    void resolve(const PeerTarget& target, Completion completion) override;

    // The first IPv4 address of `host` with `port`, else its first IPv6 address, else none.
    // Blocks while the system looks the name up.
    static std::optional<SocketAddress> lookUp(const std::string& host, std::uint16_t port);
    // `host` without "[", "]" and spaces at either end.
    static std::string_view trimmedHost(std::string_view host);

private:
    void resolveAddress(const PeerTarget::Address& target, Completion completion);
    void resolveBonjour(const PeerTarget::Bonjour& target, Completion completion);

    SerialQueue& queue_;
    WorkerPool lookups_{4};
};

} // namespace velloway
