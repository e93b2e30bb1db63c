#include "bridge/SettingsNavigation.h"

#include <algorithm>

namespace velloway {

void SettingsNavigation::select(const std::optional<SidebarItem>& item) {
    if (item == selection_) {
        return;
    }
    selection_ = item;
    emit selectionChanged();
}

std::optional<SessionConfig> SettingsNavigation::selectedSession(const AppConfig& config) const {
    if (!selection_ || selection_->kind != SidebarItem::Kind::session) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(config.sessions, selection_->id, &SessionConfig::id);
    if (found == config.sessions.end()) {
        return std::nullopt;
    }
    return *found;
}

void SettingsNavigation::cameOnScreen(const AppConfig& config) {
    if (!selection_ && !config.sessions.empty()) {
        select(SidebarItem::session(config.sessions.front().id));
    }
}

void SettingsNavigation::selectFirstSessionOrGeneral(const AppConfig& config) {
    select(config.sessions.empty() ? SidebarItem::general()
                                   : SidebarItem::session(config.sessions.front().id));
}

} // namespace velloway
