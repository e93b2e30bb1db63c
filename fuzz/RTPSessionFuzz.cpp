// Drives one session core with arbitrary datagrams from a few remote addresses, mixed with
// ticks, outgoing MIDI, peer resolutions and the owner's operations. Whatever arrives, the
// session must not fail, must report its status, must deliver only well-formed MIDI messages,
// and must send only well-formed session commands and data packets (with a journal that reads
// and writes back to the same bytes), and only to addresses it heard from or resolved.

#include "Datagrams.h"
#include "Require.h"
#include "WellFormedMIDI.h"
#include "helpers/SessionFakes.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPMIDIParser.h"
#include "protocol/RTPSession.h"
#include "protocol/RecoveryJournal.h"

#include <algorithm>
#include <array>

using namespace velloway;

using velloway::fuzz::require;

namespace {

SocketAddress address(const char* ip, std::uint16_t port) {
    return *SocketAddress::fromIP(ip, port);
}

// Where datagrams come from: two ports of a configured peer's host, another IPv4 host and
// an IPv6 host; each port's data port is the next one.
const std::array<SocketAddress, 4> remotes = {
    address("192.0.2.1", 5004), address("192.0.2.1", 6000), address("198.51.100.7", 5004),
    address("2001:db8::5", 5008)};

std::vector<PeerConfig> configuredPeers(std::uint8_t choice) {
    std::vector<PeerConfig> peers;
    if (choice & 1) {
        peers.push_back({.name = "Desk", .target = PeerTarget::address("192.0.2.1", 5004)});
    }
    if (choice & 2) {
        peers.push_back({.name = "Studio", .target = PeerTarget::bonjour("Studio")});
    }
    return peers;
}

bool isKnownDestination(const SocketAddress& to) {
    return std::ranges::any_of(remotes, [&](const SocketAddress& remote) {
        return to.sameHost(remote) &&
               (to.port() == remote.port() || to.port() == remote.port() + 1);
    });
}

// Every datagram sent is a session command, or a data packet from the data socket whose
// command list reads without fault, and whose journal, where its J flag announces one, reads
// and writes back to exactly its bytes.
void requireWellFormed(const test::SentDatagram& sent) {
    require(isKnownDestination(sent.to));
    if (AppleMIDICommand::decode(sent.bytes)) {
        return;
    }
    const auto header = RTPMIDI::header(sent.bytes);
    require(sent.data && header.has_value());
    RTPMIDIParser parser;
    parser.parse(sent.bytes);
    constexpr std::uint8_t journalFlagBit = 0x40; // J, in the command section's first byte
    const bool journalFlag = (sent.bytes[header->payloadStart] & journalFlagBit) != 0;
    const auto journal = RTPMIDI::journal(sent.bytes, *header);
    require(journal.has_value() == journalFlag);
    if (journal) {
        const auto parsed = RecoveryJournal::parse(*journal);
        require(parsed && parsed->encode() == Bytes(journal->begin(), journal->end()));
    }
}

// One step of the input: the first byte chooses what happens, the rest is its material.
void step(ByteView record, RTPSession& session, test::FakeClock& clock,
          test::ScriptedResolver& resolver) {
    const std::uint8_t op = record[0];
    const ByteView rest = record.subspan(1);
    const std::uint8_t arg = rest.empty() ? 0 : rest[0];
    switch (op % 8) {
    case 0:
    case 1:
    case 2:
    case 3: {
        const SocketAddress& from = remotes[(op >> 3) % remotes.size()];
        const bool isData = (op & 1) != 0;
        session.handle(rest, isData ? from.withPort(from.port() + 1) : from, isData);
        break;
    }
    case 4:
        clock.now += arg * 0.25;
        session.tick();
        break;
    case 5: {
        // A note, and a System Exclusive message made of the rest, as whole messages.
        Bytes sysex = {0xF0};
        for (const std::uint8_t byte : rest) {
            sysex.push_back(byte & 0x7F);
        }
        sysex.push_back(0xF7);
        session.send({{0x90, static_cast<std::uint8_t>(arg & 0x7F), 0x40}, sysex});
        break;
    }
    case 6:
        resolver.answerAll();
        break;
    default:
        switch (arg % 7) {
        case 0:
            if (!session.participants().empty()) {
                session.disconnect(session.participants().begin()->first);
            }
            break;
        case 1:
            if (!session.links().empty()) {
                session.reconnect(session.links().front()->config.id);
            }
            break;
        case 2:
            session.retryAllNow();
            break;
        case 3:
            session.dropAll(1);
            break;
        case 4:
            session.setPeers(configuredPeers(op >> 3));
            break;
        case 5:
            session.setPolicy(JoinPolicy::allCases[(op >> 3) % JoinPolicy::allCases.size()]);
            break;
        default:
            session.stop();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::FakeClock clock;
    test::CountingRandom random;
    auto transport = std::make_shared<test::RecordingTransport>();
    auto resolver = std::make_shared<test::ScriptedResolver>();
    resolver->addresses["192.0.2.1:5004"] = remotes[0];
    const auto session = RTPSession::create({.name = "Stage",
                                             .policy = JoinPolicy::anyone,
                                             .peers = configuredPeers(3),
                                             .transport = transport,
                                             .resolver = resolver,
                                             .ssrc = 0x5E55101,
                                             .now = clock.function(),
                                             .random = random.function()});
    session->onMIDI = [](const std::vector<Bytes>& midi) {
        std::ranges::for_each(midi, fuzz::requireWellFormedMessage);
    };
    session->onChange = [] {};
    session->onLog = [](const std::string&) {};

    for (const ByteView record : fuzz::splitDatagrams(data, size)) {
        if (record.empty()) {
            continue;
        }
        step(record, *session, clock, *resolver);
        session->peerStatuses();
        session->participantStatuses();
        for (const auto& sent : transport->sent) {
            requireWellFormed(sent);
        }
        transport->sent.clear();
    }
    return 0;
}
