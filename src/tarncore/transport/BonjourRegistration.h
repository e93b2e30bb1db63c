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
// the Avahi daemon ("Bonjour" here means DNS-SD through Avahi). A name already taken is replaced by
// Avahi's suggested alternative and reported as success with that name; failures are reported with
// Avahi's (negative) error code and words. A missing daemon (at the start, or gone later) is
// reported once as a failure with the daemon-unavailable reason, and the advertisement starts as
// soon as a daemon appears (again).
class BonjourRegistration : public Advertisement {
public:
    using Result = Advertiser::Result;

    // Results arrive on `queue`; none arrive once it has ended.
    BonjourRegistration(const std::string& name, std::uint16_t port, SerialQueue& queue,
                        std::function<void(Result)> onResult);
    ~BonjourRegistration() override;
    BonjourRegistration(const BonjourRegistration&) = delete;
    BonjourRegistration& operator=(const BonjourRegistration&) = delete;

    // Withdraws the advertisement without waiting for the daemon; no result arrives
    // afterwards.
    void stop() override;

private:
    class Request;

    AvahiConnection& connection_;
    std::shared_ptr<std::function<void(Result)>> onResult_;
    std::shared_ptr<Request> request_;
};

} // namespace velloway
