#pragma once

#include "support/SerialQueue.h"
#include "transport/Advertiser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velloway {

class AvahiConnection;

// Advertises one session under a name and its control port, on every interface, through
// the Avahi daemon. A name already taken is replaced by Avahi's suggested alternative and
// reported as success with that name; failures are reported with Avahi's (negative) error
// code, among them the loss of the daemon. While no daemon runs nothing is reported, and
// the advertisement starts as soon as one appears (again).
class BonjourRegistration : public Advertisement {
public:
    using Result = Advertiser::Result;

    // Results arrive on `queue`, which must outlive this object.
    BonjourRegistration(const std::string& name, std::uint16_t port, SerialQueue& queue,
                        std::function<void(Result)> onResult);
    ~BonjourRegistration() override;
    BonjourRegistration(const BonjourRegistration&) = delete;
    BonjourRegistration& operator=(const BonjourRegistration&) = delete;

    // Withdraws the advertisement before returning; no result arrives afterwards.
    void stop() override;

private:
    class Request;

    AvahiConnection& connection_;
    std::shared_ptr<std::function<void(Result)>> onResult_;
    std::shared_ptr<Request> request_;
};

} // namespace velloway
