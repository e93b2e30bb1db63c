#pragma once

#include "helpers/BackgroundProcess.h"
#include "helpers/TemporaryFolder.h"
#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velloway::test {

// An RTP-MIDI implementation nobody here wrote, the npm package rtpmidi, run by peer.js as
// a black box: commands go through a named pipe, events come back as "peer: ..." lines.
class IndependentPeer {
public:
    struct Options {
        std::string name;
        std::uint16_t port = 0;                   // its control port; data on the next one
        std::optional<std::uint16_t> invitedPort; // a session on 127.0.0.1 it invites
    };

    // Starts the peer and waits until its ports are open; a failure to start is a test
    // failure that shows the peer's output.
    explicit IndependentPeer(const Options& options);
    ~IndependentPeer();
    IndependentPeer(const IndependentPeer&) = delete;
    IndependentPeer& operator=(const IndependentPeer&) = delete;

    // Waits until the peer has reported `event` (a line without its "peer: " prefix, or its
    // beginning) `count` times.
    bool waitFor(const std::string& event, std::size_t count = 1, double limitSeconds = 20);

    void send(ByteView message);
    void sayGoodbye();
    // Kills the peer's process (SIGKILL), so it leaves without a goodbye as in a crash.
    void crash();

    // Every MIDI message the peer has reported so far, in order of arrival.
    std::vector<Bytes> receivedMIDI() const;
    const std::string& output() const { return process_.output(); }

    // Where the npm package must be installed (by scripts/install-deps.sh).
    static std::filesystem::path packageFolder();

private:
    void command(const std::string& line);

    TemporaryFolder folder_;
    std::filesystem::path commandPipe_;
    BackgroundProcess process_;
    int pipe_ = -1;
};

} // namespace velloway::test
