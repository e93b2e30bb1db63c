#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace velloway::daemon {

// Writes lines to a file descriptor from a thread of its own, so that a reader who stops
// reading (a full pipe, a stopped terminal) never holds up the sessions. At most `capacity`
// lines wait; lines beyond are dropped, and once output moves again one line says how many.
// The thread is never joined: a write that never returns cannot keep the program from ending.
class LineWriter {
public:
    explicit LineWriter(int descriptor, std::size_t capacity = 1000);
    ~LineWriter();

    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Names in a line come from the network: a terminal is shown their control characters
    // and never obeys them.
    void say(const std::string& line);
    // Waits at most `limit` until every line said so far is written; false when output is stuck.
    bool flush(std::chrono::milliseconds limit);

private:
    // Shared with the thread, which may outlive the writer inside a write.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> waiting;
        std::size_t dropped = 0;
        bool writing = false;
        bool ending = false;
    };
    static void run(const std::shared_ptr<State>& state, int descriptor);
    static void writeAll(int descriptor, const std::string& text);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::size_t capacity_;
};

} // namespace velloway::daemon
