#include "interop/WireCapture.h"

#include "helpers/Command.h"

#include <gtest/gtest.h>

namespace velloway::test {
namespace {

// tshark's expert severity of an error; malformed fields carry it too.
constexpr long expertError = 0x800000;

std::string captureFilter(const std::vector<std::uint16_t>& ports) {
    std::string filter;
    for (const std::uint16_t port : ports) {
        filter += (filter.empty() ? "" : " or ") + std::string("udp port ") + std::to_string(port);
    }
    return filter;
}

// One dissected datagram: its number, source port, protocol chain, session command,
// malformed marks, expert severities and messages, and for RTP-MIDI its journal flag and the
// length of its command section (one of the short and the long field).
struct Dissected {
    std::string number;
    std::uint16_t sourcePort = 0;
    std::string protocols;
    std::string command;
    std::string malformed;
    std::string severities;
    std::string messages;
    std::string journalFlag;
    std::string commandLength;

    explicit Dissected(const std::string& line) {
        auto fields = split(line, '\t');
        fields.resize(10);
        number = fields[0];
        sourcePort = static_cast<std::uint16_t>(std::stoul("0" + fields[1]));
        protocols = fields[2];
        command = fields[3];
        malformed = fields[4];
        severities = fields[5];
        messages = fields[6];
        journalFlag = fields[7];
        commandLength = fields[8] + fields[9];
    }

    bool isDataPacket() const { return protocols.find(":rtpmidi") != std::string::npos; }
    bool carriesJournal() const {
        return isDataPacket() && (journalFlag == "1" || journalFlag == "True");
    }
    bool carriesMIDI() const { return isDataPacket() && commandLength != "0"; }
    bool isSessionCommand() const { return !command.empty(); }
    bool hasExpertError() const {
        for (const auto& severity : split(severities, ';')) {
            if (std::stol(severity) >= expertError) {
                return true;
            }
        }
        return false;
    }

    // Why this datagram is not clean AppleMIDI or RTP-MIDI; empty when it is.
    std::string fault() const {
        if (!isDataPacket() && !isSessionCommand()) {
            return "read as " + protocols + ", neither a session command nor RTP-MIDI";
        }
        if (protocols.find(":data") != std::string::npos) {
            return "bytes left over that no dissector reads (" + protocols + ")";
        }
        if (!malformed.empty() || hasExpertError()) {
            return "malformed: " + messages;
        }
        return {};
    }
};

} // namespace

WireCapture::WireCapture(const std::vector<std::uint16_t>& ports)
    : file_((folder_.path() / "session.pcapng").string()),
      tshark_({"tshark", "-n", "-i", "lo", "-f", captureFilter(ports), "-w", file_}) {
    if (!tshark_.waitForOutput("Capturing on")) {
        ADD_FAILURE() << "tshark is required for the wire check and did not start capturing on "
                         "loopback; its output:\n"
                      << tshark_.output();
    }
}

std::optional<WireCapture::Reading> WireCapture::finish() {
    tshark_.stop();
    return read(file_);
}

// AppleMIDI is recognised by its content, while many of the ports a test may get are
// registered to other protocols, whose dissectors tshark would otherwise try first.
std::optional<WireCapture::Reading> WireCapture::read(const std::string& file) {
    const auto dissection = runCommand(
        "tshark -n -o udp.try_heuristic_first:TRUE -r '" + file +
        "' -T fields -E separator=/t -E occurrence=a -E aggregator=';' "
        "-e frame.number -e udp.srcport -e frame.protocols -e applemidi.command -e _ws.malformed "
        "-e _ws.expert.severity -e _ws.expert.message -e rtpmidi.j_flag "
        "-e rtpmidi.cmd_length_short -e rtpmidi.cmd_length_long 2>/dev/null");
    if (dissection.exitCode != 0) {
        return std::nullopt;
    }
    Reading reading;
    for (const auto& line : split(dissection.output, '\n')) {
        const Dissected datagram(line);
        ++reading.datagrams;
        reading.sessionCommands += datagram.isSessionCommand() ? 1 : 0;
        reading.dataPackets += datagram.isDataPacket() ? 1 : 0;
        if (datagram.carriesJournal()) {
            auto& journals = reading.journals[datagram.sourcePort];
            ++(datagram.carriesMIDI() ? journals.withMIDI : journals.alone);
        }
        if (const auto fault = datagram.fault(); !fault.empty()) {
            reading.faults.push_back(
                {datagram.sourcePort, "datagram " + datagram.number + ": " + fault});
        }
    }
    return reading;
}

} // namespace velloway::test
