#pragma once

#include <string>
#include <vector>

namespace velloway::ctl {

// Runs the command line `arguments` (without the program's name): prints what it says on
// standard output and standard error and answers the exit status.
int run(const std::vector<std::string>& arguments);

} // namespace velloway::ctl
