#pragma once

#include "support/BackgroundProcess.h"

#include <cstddef>
#include <optional>
#include <string>

namespace velloway::test {

// How often `text` appears in `output`.
std::size_t occurrences(const std::string& output, const std::string& text);

// Waits until the program has written `text` at least `count` times; false when the
// generous limit passed first.
bool waitForOccurrences(BackgroundProcess& program, const std::string& text, std::size_t count,
                        double limitSeconds = 20);

// Waits until the program has written a whole line that begins with `start`, and gives the
// rest of that line; none when the generous limit passed first.
std::optional<std::string> waitForLine(BackgroundProcess& program, const std::string& start,
                                       double limitSeconds = 20);

} // namespace velloway::test
