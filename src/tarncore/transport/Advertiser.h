#pragma once

#include "transport/Bonjour.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace velloway {

// One running advertisement of a session; stop() (or destroying it) withdraws it at once.
class Advertisement {
public:
    virtual ~Advertisement() = default;
    virtual void stop() = 0;
};

// Advertises sessions on the network. Results arrive on the owner's queue, possibly several
// times over an advertisement's life: the name actually registered (it may differ from the
// one asked for after a rename), or a failure.
class Advertiser {
public:
    using Result = std::variant<std::string, Bonjour::Failure>;

    virtual ~Advertiser() = default;
    virtual std::unique_ptr<Advertisement> advertise(const std::string& name, std::uint16_t port,
                                                     std::function<void(Result)> onResult) = 0;
};

} // namespace velloway
