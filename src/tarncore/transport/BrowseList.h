#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velloway {

// What a DNS-SD browse sees: how many advertisements of each service name are present (one
// per interface and protocol), and when to tell the owner. Changes are collected until the
// daemon marks the end of a burst (its cache is read out, or all it knows for now has
// arrived); once the daemon has said "all for now" it marks no further ends, so every later
// change is told as it comes.
class BrowseList {
public:
    using Names = std::vector<std::string>;

    // Each returns the names to tell the owner now, or none while a burst is arriving.
    std::optional<Names> added(const std::string& name);
    std::optional<Names> removed(const std::string& name);
    std::optional<Names> endOfBurst();
    std::optional<Names> allForNow();

    // The names seen, in plain byte order.
    Names names() const;

private:
    std::optional<Names> changed();

    std::map<std::string, int> counts_;
    bool live_ = false;
    bool pending_ = false;
};

} // namespace velloway
