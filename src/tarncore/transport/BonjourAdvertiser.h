#pragma once

#include "support/SerialQueue.h"
#include "transport/Advertiser.h"

namespace velloway {

// Advertises sessions with DNS-SD registrations; results arrive on the owner's queue.
// ("Bonjour" here means DNS-SD through the Avahi daemon.)
class BonjourAdvertiser : public Advertiser {
public:
    // `queue` must outlive every advertisement made here.
    explicit BonjourAdvertiser(SerialQueue& queue) : queue_(queue) {}

    std::unique_ptr<Advertisement> advertise(const std::string& name, std::uint16_t port,
                                             std::function<void(Result)> onResult) override;

private:
    SerialQueue& queue_;
};

} // namespace velloway
