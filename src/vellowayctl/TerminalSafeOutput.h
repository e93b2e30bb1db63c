#pragma once

#include <streambuf>
#include <string>

namespace velloway::ctl {

// Sits between a standard stream and its buffer and hands on each line as a terminal may be
// shown it (see terminalSafe): session, peer and participant names and log lines come from
// the network, and whatever command prints them, their control characters are shown, never
// obeyed.
class TerminalSafeOutput : public std::streambuf {
public:
    explicit TerminalSafeOutput(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type character) override;
    int sync() override;

private:
    void handOn();

    std::streambuf* target_;
    std::string line_;
};

} // namespace velloway::ctl
