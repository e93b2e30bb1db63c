#pragma once

#include <optional>
#include <string>

// How the numbers of a status read in its lines, the same in the settings window and from
// vellowayctl, and in every locale.
namespace velloway::StatusNumbers {

// " · 12.3 ms" when the latency is known, else nothing.
std::string latency(const std::optional<double>& milliseconds);
// A count-down timer's text for `seconds` still to wait: "m:ss", or "h:mm:ss" from one hour
// on; never below "0:00".
std::string countdown(double seconds);

} // namespace velloway::StatusNumbers
