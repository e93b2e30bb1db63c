#pragma once

#include "helpers/BackgroundProcess.h"
#include "helpers/TemporaryFolder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velloway::test {

// tshark capturing the given UDP ports on loopback into a file while a test runs, and an
// independent reading of every captured datagram afterwards.
class WireCapture {
public:
    // A datagram that is not clean AppleMIDI or RTP-MIDI.
    struct Fault {
        std::uint16_t sourcePort = 0;
        std::string text;
    };

    // What tshark made of the capture.
    struct Reading {
        std::size_t datagrams = 0;
        std::size_t sessionCommands = 0; // read as AppleMIDI session commands
        std::size_t dataPackets = 0;     // read as RTP-MIDI
        // Each datagram that is neither, or has a malformed field or an expert error.
        std::vector<Fault> faults;
        // The data packets that carry a recovery journal, by the port they came from: with
        // MIDI commands, and alone (journal-only guard packets).
        struct Journals {
            std::size_t withMIDI = 0;
            std::size_t alone = 0;
        };
        std::map<std::uint16_t, Journals> journals;
    };

    // Starts capturing and waits until tshark listens; a tshark that does not start is a test
    // failure.
    explicit WireCapture(const std::vector<std::uint16_t>& ports);

    // Ends the capture and dissects it; none when tshark could not read the file.
    std::optional<Reading> finish();

    // Dissects a capture file of session traffic; none when tshark could not read it.
    static std::optional<Reading> read(const std::string& file);

private:
    TemporaryFolder folder_;
    std::string file_;
    BackgroundProcess tshark_;
};

} // namespace velloway::test
