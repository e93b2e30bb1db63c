#include "interop/HeadlessRunner.h"

#include "interop/ProgramOutput.h"
#include "system/Vellowayd.h"

#include <gtest/gtest.h>

namespace velloway::test {
namespace {

std::vector<std::string> arguments(const std::filesystem::path& folder, const AppConfig& config) {
    const auto settings = folder / "sessions.json";
    vellowayd::writeSettings(settings, config.sessions);
    return vellowayd::command(settings);
}

} // namespace

HeadlessRunner::HeadlessRunner(const AppConfig& config)
    : process_(arguments(folder_.path(), config)) {
    if (!process_.waitForOutput(config.sessions.at(0).name + ": Turned on")) {
        ADD_FAILURE() << "vellowayd did not switch its session on; its output:\n"
                      << process_.output();
    }
}

bool HeadlessRunner::waitFor(const std::string& text, std::size_t count, double limitSeconds) {
    return waitForOccurrences(process_, text, count, limitSeconds);
}

} // namespace velloway::test
