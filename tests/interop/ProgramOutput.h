#pragma once

#include "helpers/BackgroundProcess.h"

#include <cstddef>
#include <string>

namespace velloway::test {

// How often `text` appears in `output`.
std::size_t occurrences(const std::string& output, const std::string& text);

// Waits until the program has written `text` at least `count` times; false when the
// generous limit passed first.
bool waitForOccurrences(BackgroundProcess& program, const std::string& text, std::size_t count,
                        double limitSeconds = 20);

} // namespace velloway::test
