#pragma once

#include "hosting/Status.h"

#include <cstddef>
#include <string>
#include <vector>

// How statuses turn into a colour and words.
namespace velloway::StatusRules {

// The colour of one session.
StatusColor color(bool enabled, bool running, std::size_t peers, std::size_t connected);
// The colour of the whole application: red unless some switched-on session works.
StatusColor overall(const std::vector<SessionStatus>& statuses);
// The first line of the menu and the tooltip.
std::string headline(const std::vector<SessionStatus>& statuses);

} // namespace velloway::StatusRules
