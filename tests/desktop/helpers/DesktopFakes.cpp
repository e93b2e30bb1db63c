#include "desktop/helpers/DesktopFakes.h"

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace velloway::test {

FakeLogin1::FakeLogin1(DesktopWorld& world, int delayLimitSeconds) {
    world.startSystemBus();
    process_ =
        world.start({VELLOWAY_FAKE_LOGIN1, "--delay-limit", std::to_string(delayLimitSeconds)});
    if (!process_->waitForOutput("ready\n")) {
        throw std::runtime_error("fake_login1 didn't get ready: " + process_->output());
    }
    readyEnd_ = process_->output().find("ready\n") + std::string("ready\n").size();
}

bool FakeLogin1::waitFor(const std::string& text, double limitSeconds) {
    return process_->waitForOutputAfter(readyEnd_, text, limitSeconds);
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const DesktopWorld& world)
    : commands_(world.folder() / "sni-watcher-commands") {
    process_ = world.start({VELLOWAY_FAKE_SNI_WATCHER, commands_.string()});
    if (!process_->waitForOutput("ready\n")) {
        throw std::runtime_error("fake_sni_watcher didn't get ready: " + process_->output());
    }
}

bool FakeStatusNotifierWatcher::waitForItem(double limitSeconds) {
    return process_->waitForOutput("item registered: ", limitSeconds);
}

void FakeStatusNotifierWatcher::send(const std::string& command) {
    // The watcher keeps the pipe open for reading, so this neither blocks nor fails while it
    // runs; a line this short is written at once.
    const int pipe = ::open(commands_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) {
        return;
    }
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t written = ::write(pipe, line.data(), line.size());
    ::close(pipe);
}

std::string FakeStatusNotifierWatcher::lineAfter(std::size_t offset, const std::string& prefix) {
    if (!process_->waitForOutputAfter(offset, "\n" + prefix)) {
        return {};
    }
    const std::size_t start = process_->output().find("\n" + prefix, offset) + 1;
    if (!process_->waitForOutputAfter(start, "\n")) {
        return {};
    }
    return process_->output().substr(start, process_->output().find('\n', start) - start);
}

std::string FakeStatusNotifierWatcher::dump() {
    // Anything it printed before and hasn't been read yet comes before "dump begin".
    const std::size_t offset = process_->output().size() - 1;
    send("dump");
    if (!process_->waitForOutputAfter(offset, "\ndump end\n")) {
        return {};
    }
    const std::string& output = process_->output();
    const std::size_t begin = output.find("\ndump begin\n", offset) + 1;
    const std::size_t end = output.find("\ndump end\n", begin) + std::string("\ndump end\n").size();
    return output.substr(begin, end - begin);
}

std::string FakeStatusNotifierWatcher::close() {
    const std::size_t offset = process_->output().size() - 1;
    send("close");
    return lineAfter(offset, "close");
}

std::string FakeStatusNotifierWatcher::activate(int x, int y) {
    const std::size_t offset = process_->output().size() - 1;
    send("activate " + std::to_string(x) + " " + std::to_string(y));
    return lineAfter(offset, "activate");
}

std::string FakeStatusNotifierWatcher::click(const std::string& label) {
    const std::size_t offset = process_->output().size() - 1;
    send("click " + label);
    return lineAfter(offset, "click");
}

} // namespace velloway::test
