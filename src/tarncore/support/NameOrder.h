#pragma once

#include <string_view>

namespace velloway {

// The order a file browser uses for names: by the user's locale, ignoring case, and with
// runs of digits compared by their numeric value ("Mac 2" before "Mac 10").
bool namesInOrder(std::string_view first, std::string_view second);

} // namespace velloway
