#include "BackgroundProcess.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velloway::test {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        output_ = "couldn't make a pipe: " + std::string(std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    pipe_ = ends[0];
    if (error != 0) {
        pid_ = -1;
        output_ = "couldn't start " + arguments.front() + ": " + std::strerror(error);
    }
}

BackgroundProcess::~BackgroundProcess() {
    stop();
    if (pipe_ >= 0) {
        ::close(pipe_);
    }
}

bool BackgroundProcess::waitForOutput(const std::string& text, double limitSeconds) {
    return waitForOutputAfter(0, text, limitSeconds);
}

bool BackgroundProcess::waitForOutputAfter(std::size_t offset, const std::string& text,
                                           double limitSeconds) {
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(limitSeconds));
    while (output_.find(text, offset) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit || !readSome(50)) {
            return false;
        }
    }
    return true;
}

void BackgroundProcess::signal(int number) {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

int BackgroundProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) {
            exitCode_ = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    return exitCode_;
}

std::optional<int> BackgroundProcess::stopWithin(double limitSeconds) {
    if (pid_ <= 0) {
        return exitCode_;
    }
    ::kill(pid_, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(limitSeconds));
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return std::nullopt;
        }
        readSome(20);
    }
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

bool BackgroundProcess::readSome(int milliseconds) {
    if (pipe_ < 0) {
        return false;
    }
    pollfd entry{pipe_, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) <= 0) {
        return true;
    }
    std::array<char, 4096> buffer{};
    const ssize_t count = ::read(pipe_, buffer.data(), buffer.size());
    if (count <= 0) {
        return false;
    }
    output_.append(buffer.data(), static_cast<std::size_t>(count));
    return true;
}

} // namespace velloway::test
