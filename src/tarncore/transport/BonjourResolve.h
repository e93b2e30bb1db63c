#pragma once

#include "support/SerialQueue.h"
#include "support/SocketAddress.h"

#include <functional>
#include <optional>
#include <string>

namespace velloway {

// Turns an advertised session name into a socket address, through the Avahi daemon
// ("Bonjour" here means DNS-SD through Avahi).
class BonjourResolve {
public:
    using Completion = std::function<void(std::optional<SocketAddress>)>;

    // Resolves the service `name`: finds its host and port, then the host's addresses. An
    // IPv4 address (as IPv4-mapped) answers at once; an IPv6 one (scope id: the interface
    // it was found on) answers when no IPv4 one follows within half a second. The
    // completion is called exactly once on `queue` while it lives, never inside this call, at
    // the latest about `timeout` seconds later, with none when nothing was found. Nothing
    // waits for the daemon: a stuck daemon delays only the answer. Waits up to the time-out
    // for a daemon that is not running yet.
    static void start(const std::string& name, SerialQueue& queue, double timeout,
                      Completion completion);
};

} // namespace velloway
