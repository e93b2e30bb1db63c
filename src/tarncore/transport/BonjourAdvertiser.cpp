#include "transport/BonjourAdvertiser.h"

#include "transport/BonjourRegistration.h"

namespace velloway {

std::unique_ptr<Advertisement> BonjourAdvertiser::advertise(const std::string& name,
                                                            std::uint16_t port,
                                                            std::function<void(Result)> onResult) {
    return std::make_unique<BonjourRegistration>(name, port, queue_, std::move(onResult));
}

} // namespace velloway
