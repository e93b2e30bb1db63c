#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velloway {

// Keeps the list of session names advertised on the network. Results arrive on the queue
// the browser was made for: the sorted names after each complete batch of changes, or a
// DNS-SD error code.
class NetworkBrowser {
public:
    virtual ~NetworkBrowser() = default;
    virtual void start() = 0;
    virtual void stop() = 0;

    std::function<void(const std::vector<std::string>&)> onChange;
    std::function<void(std::int32_t)> onError;
};

} // namespace velloway
