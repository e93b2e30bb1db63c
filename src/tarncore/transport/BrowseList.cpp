#include "transport/BrowseList.h"

namespace velloway {

std::optional<BrowseList::Names> BrowseList::added(const std::string& name) {
    ++counts_[name];
    return changed();
}

std::optional<BrowseList::Names> BrowseList::removed(const std::string& name) {
    const auto found = counts_.find(name);
    if (found != counts_.end() && found->second > 1) {
        --found->second;
    } else if (found != counts_.end()) {
        counts_.erase(found);
    }
    return changed();
}

std::optional<BrowseList::Names> BrowseList::endOfBurst() {
    if (!pending_) {
        return std::nullopt;
    }
    pending_ = false;
    return names();
}

std::optional<BrowseList::Names> BrowseList::allForNow() {
    live_ = true;
    return endOfBurst();
}

BrowseList::Names BrowseList::names() const {
    Names names;
    names.reserve(counts_.size());
    for (const auto& entry : counts_) {
        names.push_back(entry.first); // std::string orders by unsigned byte values
    }
    return names;
}

std::optional<BrowseList::Names> BrowseList::changed() {
    pending_ = true;
    return live_ ? endOfBurst() : std::nullopt;
}

} // namespace velloway
