#include "TerminalSafeOutput.h"

#include "support/UTF8.h"

namespace velloway::ctl {

TerminalSafeOutput::int_type TerminalSafeOutput::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof())) {
        return traits_type::not_eof(character);
    }
    if (traits_type::to_char_type(character) == '\n') {
        handOn();
        return target_->sputc('\n') == traits_type::eof() ? traits_type::eof() : character;
    }
    line_ += traits_type::to_char_type(character);
    return character;
}

// A flush hands on the part of a line written so far: `log --follow` and `watch` flush each
// line, and a prompt would not wait for its end.
int TerminalSafeOutput::sync() {
    handOn();
    return target_->pubsync();
}

void TerminalSafeOutput::handOn() {
    const std::string safe = terminalSafe(line_);
    target_->sputn(safe.data(), static_cast<std::streamsize>(safe.size()));
    line_.clear();
}

} // namespace velloway::ctl
