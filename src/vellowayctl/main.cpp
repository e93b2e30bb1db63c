// vellowayctl: the running Velloway (application or vellowayd) from the command line, through
// its control on the user's session bus.

#include "Commands.h"
#include "TerminalSafeOutput.h"

#include <iostream>

int main(int argc, char** argv) {
    velloway::ctl::TerminalSafeOutput out(std::cout.rdbuf());
    velloway::ctl::TerminalSafeOutput errors(std::cerr.rdbuf());
    std::streambuf* const realOut = std::cout.rdbuf(&out);
    std::streambuf* const realErrors = std::cerr.rdbuf(&errors);
    const int status = velloway::ctl::run(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(realOut);
    std::cerr.rdbuf(realErrors);
    return status;
}
