// vellowayctl: the running Velloway (application or vellowayd) from the command line, through
// its control on the user's session bus.

#include "Commands.h"

int main(int argc, char** argv) {
    return velloway::ctl::run(std::vector<std::string>(argv + 1, argv + argc));
}
