#include "interop/IndependentPeer.h"

#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "interop/ProgramOutput.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velloway::test {
namespace {

const std::string prefix = "peer: ";

std::filesystem::path makeCommandPipe(const std::filesystem::path& folder) {
    const auto path = folder / "commands";
    if (::mkfifo(path.c_str(), 0600) != 0) {
        throw std::runtime_error("couldn't make the named pipe " + path.string());
    }
    return path;
}

std::vector<std::string> arguments(const IndependentPeer::Options& options,
                                   const std::filesystem::path& commandPipe) {
    std::vector<std::string> result = {
        "node",       (IndependentPeer::packageFolder() / "peer.js").string(),
        "--name",     options.name,
        "--port",     std::to_string(options.port),
        "--commands", commandPipe.string()};
    if (options.invitedPort) {
        result.insert(result.end(),
                      {"--invite", "127.0.0.1:" + std::to_string(*options.invitedPort)});
    }
    return result;
}

// The pipe opens for writing once the peer has opened it for reading.
int openForWriting(const std::filesystem::path& path) {
    int descriptor = -1;
    eventually([&] {
        descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return descriptor >= 0 || errno != ENXIO;
    });
    if (descriptor >= 0) {
        ::fcntl(descriptor, F_SETFL, 0);
    }
    return descriptor;
}

} // namespace

IndependentPeer::IndependentPeer(const Options& options)
    : commandPipe_(makeCommandPipe(folder_.path())), process_(arguments(options, commandPipe_)) {
    if (!process_.waitForOutput(prefix + "listening ")) {
        ADD_FAILURE() << "the rtpmidi peer did not start (is " << packageFolder() / "node_modules"
                      << " installed by scripts/install-deps.sh?); its output:\n"
                      << process_.output();
        return;
    }
    // A peer that died must fail the test, not end it: writing to its pipe then reports an
    // error instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    pipe_ = openForWriting(commandPipe_);
    if (pipe_ < 0) {
        ADD_FAILURE() << "couldn't open the peer's command pipe " << commandPipe_;
    }
}

// The pipe closes first: Node.js does not exit while it waits for a line from it.
IndependentPeer::~IndependentPeer() {
    if (pipe_ >= 0) {
        ::close(pipe_);
    }
    process_.stop();
}

std::filesystem::path IndependentPeer::packageFolder() {
    return VELLOWAY_INTEROP_FOLDER;
}

bool IndependentPeer::waitFor(const std::string& event, std::size_t count, double limitSeconds) {
    return waitForOccurrences(process_, prefix + event, count, limitSeconds);
}

void IndependentPeer::send(ByteView message) {
    std::string text = toHex(message);
    std::erase(text, ' ');
    command("send " + text);
}

void IndependentPeer::sayGoodbye() {
    command("bye");
}

void IndependentPeer::crash() {
    process_.signal(SIGKILL);
    process_.stop();
}

std::vector<Bytes> IndependentPeer::receivedMIDI() const {
    std::vector<Bytes> messages;
    const std::string midi = prefix + "midi ";
    for (const std::string& line : split(process_.output(), '\n')) {
        if (line.starts_with(midi)) {
            messages.push_back(hex(line.substr(midi.size())));
        }
    }
    return messages;
}

void IndependentPeer::command(const std::string& line) {
    const std::string text = line + "\n";
    if (pipe_ < 0 ||
        ::write(pipe_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "couldn't give the peer the command " << line.substr(0, 40);
    }
}

} // namespace velloway::test
