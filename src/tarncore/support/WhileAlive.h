#pragma once

#include <memory>
#include <utility>

namespace velloway {

// A callback bound to an owner held weakly: it calls `work(owner, arguments...)` while the
// owner lives and does nothing once it is gone, so timers, sockets and queues never keep
// their owner alive or call into a destroyed one.
template <typename Owner, typename Work> auto whileAlive(std::weak_ptr<Owner> owner, Work work) {
    return [owner = std::move(owner), work = std::move(work)](auto&&... arguments) {
        if (const auto alive = owner.lock()) {
            work(*alive, std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

} // namespace velloway
