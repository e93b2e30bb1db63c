#include "LineWriter.h"

#include "support/UTF8.h"

#include <cerrno>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace velloway::daemon {

LineWriter::LineWriter(int descriptor, std::size_t capacity) : capacity_(capacity) {
    std::thread([state = state_, descriptor] { run(state, descriptor); }).detach();
}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->changed.notify_all();
}

void LineWriter::say(const std::string& line) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->waiting.size() >= capacity_) {
            ++state_->dropped;
            return;
        }
        state_->waiting.push_back(terminalSafe(line));
    }
    state_->changed.notify_all();
}

bool LineWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] {
        return state_->waiting.empty() && state_->dropped == 0 && !state_->writing;
    });
}

void LineWriter::run(const std::shared_ptr<State>& state, int descriptor) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        const auto hasWork = [&state] { return !state->waiting.empty() || state->dropped > 0; };
        state->changed.wait(lock, [&] { return state->ending || hasWork(); });
        if (!hasWork()) {
            return;
        }
        std::string text;
        while (!state->waiting.empty()) {
            text += state->waiting.front() + "\n";
            state->waiting.pop_front();
        }
        if (state->dropped > 0) {
            text += std::to_string(state->dropped) +
                    " lines were not printed because standard output was not read\n";
            state->dropped = 0;
        }
        state->writing = true;
        lock.unlock();
        writeAll(descriptor, text);
        lock.lock();
        state->writing = false;
        state->changed.notify_all();
    }
}

void LineWriter::writeAll(int descriptor, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // nobody reads any more
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace velloway::daemon
