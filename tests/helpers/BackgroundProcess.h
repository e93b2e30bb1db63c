#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velloway::test {

// A program running beside a test, with its standard output and error collected. It is
// ended (SIGTERM, then waited for) by stop() or when the object goes.
class BackgroundProcess {
public:
    // Starts `arguments` (the program is looked up on the PATH). When it cannot be started,
    // the output says why and waitForOutput() finds nothing.
    explicit BackgroundProcess(const std::vector<std::string>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits until the program has written `text`; false when it ended or the generous
    // limit passed first.
    bool waitForOutput(const std::string& text, double limitSeconds = 20);
    // The same, for `text` written after the first `offset` characters of the output.
    bool waitForOutputAfter(std::size_t offset, const std::string& text, double limitSeconds = 20);
    const std::string& output() const { return output_; }
    // Sends `number` to the program while it runs.
    void signal(int number);
    // Its exit code; -1 when a signal ended it or it never started.
    int stop();
    // Sends SIGTERM and waits at most `limitSeconds` for the end, reading its output: its exit
    // code (-1 as above), or none when it still ran, and was then killed.
    std::optional<int> stopWithin(double limitSeconds);
    // The program's process ID while it runs.
    pid_t pid() const { return pid_; }

private:
    // Reads what is there, waiting at most `milliseconds`; false at the end of the output.
    bool readSome(int milliseconds);

    pid_t pid_ = -1;
    int pipe_ = -1;
    std::string output_;
    int exitCode_ = -1;
};

} // namespace velloway::test
