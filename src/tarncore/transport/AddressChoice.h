#pragma once

#include "support/SocketAddress.h"
#include "support/TimerSource.h"

#include <functional>
#include <memory>
#include <optional>

namespace velloway {

// Picks the one answer of a DNS-SD resolution: an IPv4 address as soon as one arrives; the
// first IPv6 address when no IPv4 one follows within `ipv4Wait`; at the time-out, the IPv6
// address held or none. It answers exactly once; later addresses and timers change nothing.
class AddressChoice {
public:
    static constexpr double ipv4Wait = 0.5;
    using Finish = std::function<void(std::optional<SocketAddress>)>;

    // Starts the time-out.
    AddressChoice(TimerSource& timers, double timeout, Finish finish);

    // An IPv4 (mapped) or IPv6 address of the service arrived.
    void offer(const SocketAddress& address);
    // The resolution failed: answer none.
    void fail() { answer(std::nullopt); }
    bool answered() const { return !finish_; }

private:
    void answer(const std::optional<SocketAddress>& address);

    TimerSource& timers_;
    Finish finish_;
    std::optional<SocketAddress> ipv6_;
    std::unique_ptr<TimerHandle> timeout_;
    std::unique_ptr<TimerHandle> waitForIPv4_;
};

} // namespace velloway
