#pragma once

#include "config/Config.h"
#include "helpers/BackgroundProcess.h"
#include "helpers/TemporaryFolder.h"

#include <cstddef>
#include <string>

namespace velloway::test {

// vellowayd as a user runs it: its settings written to a file of its own, its status lines
// read from its output.
class HeadlessRunner {
public:
    // Starts vellowayd with `config` and waits until its first session is on.
    explicit HeadlessRunner(const AppConfig& config);

    // Waits until the runner has printed `text` at least `count` times.
    bool waitFor(const std::string& text, std::size_t count = 1, double limitSeconds = 20);
    // SIGTERM: every participant gets a goodbye and the runner exits.
    void stop() { process_.stop(); }
    const std::string& output() const { return process_.output(); }

private:
    TemporaryFolder folder_;
    BackgroundProcess process_;
};

} // namespace velloway::test
