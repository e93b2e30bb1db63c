#pragma once

#include "transport/Bonjour.h"

#include <functional>
#include <string>
#include <vector>

namespace velloway {

// Keeps the list of session names advertised on the network. Results arrive on the queue
// the browser was made for: the sorted names after each complete batch of changes, or a
// DNS-SD failure.
class NetworkBrowser {
public:
    virtual ~NetworkBrowser() = default;
    virtual void start() = 0;
    virtual void stop() = 0;

    std::function<void(const std::vector<std::string>&)> onChange;
    std::function<void(Bonjour::Failure)> onError;
};

} // namespace velloway
