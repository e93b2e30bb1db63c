#include "transport/AddressChoice.h"

#include <utility>

namespace velloway {

// The timers belong to this object, so their work never outlives it.
AddressChoice::AddressChoice(TimerSource& timers, double timeout, Finish finish)
    : timers_(timers), finish_(std::move(finish)),
      timeout_(timers.after(timeout, [this] { answer(ipv6_); })) {}

void AddressChoice::offer(const SocketAddress& address) {
    if (answered()) {
        return;
    }
    if (address.isIPv4()) {
        answer(address);
    } else if (!ipv6_) {
        ipv6_ = address;
        waitForIPv4_ = timers_.after(ipv4Wait, [this] { answer(ipv6_); });
    }
}

void AddressChoice::answer(const std::optional<SocketAddress>& address) {
    if (answered()) {
        return;
    }
    const auto finish = std::exchange(finish_, nullptr);
    timeout_.reset();
    waitForIPv4_.reset();
    finish(address);
}

} // namespace velloway
