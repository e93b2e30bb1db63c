#include "interop/ProgramOutput.h"

#include "helpers/Eventually.h"

namespace velloway::test {
namespace {

// The program's output is collected only while waiting for a text: waiting briefly for one
// it never writes collects whatever arrived meanwhile.
bool collectUntil(BackgroundProcess& program, const std::function<bool()>& done,
                  double limitSeconds) {
    const std::string neverWritten = "\x1F";
    return eventually(
        [&] {
            program.waitForOutput(neverWritten, 0.05);
            return done();
        },
        limitSeconds);
}

} // namespace

std::size_t occurrences(const std::string& output, const std::string& text) {
    std::size_t count = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool waitForOccurrences(BackgroundProcess& program, const std::string& text, std::size_t count,
                        double limitSeconds) {
    return collectUntil(
        program, [&] { return occurrences(program.output(), text) >= count; }, limitSeconds);
}

} // namespace velloway::test
