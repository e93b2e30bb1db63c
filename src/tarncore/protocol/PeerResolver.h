#pragma once

#include "protocol/PeerConfig.h"
#include "support/SocketAddress.h"

#include <functional>
#include <optional>

namespace velloway {

// Turns a peer's target into a socket address. The completion is called exactly once,
// later (never inside `resolve`), on the resolver's queue, with the address or none.
class PeerResolver {
public:
    using Completion = std::function<void(std::optional<SocketAddress>)>;

    virtual ~PeerResolver() = default;
    virtual void resolve(const PeerTarget& target, Completion completion) = 0;
};

} // namespace velloway
