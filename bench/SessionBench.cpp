// Throughput of the session core's hot paths: a data packet arriving from a ready
// participant, and MIDI sent to 1, 8 and 64 ready participants. Each stands next to the
// wire-format work alone in the same run, so the ratio is what the session adds.

#include "RatioReporter.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPMIDIParser.h"
#include "protocol/RTPSession.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velloway {
namespace {

using C = AppleMIDICommand;

constexpr std::uint32_t sessionSSRC = 0x5E551011;
constexpr std::uint32_t firstRemoteSSRC = 0x1000;
constexpr std::uint32_t timestamp = 0x00ABCDEF;

const std::vector<Bytes>& threeNotes() {
    static const std::vector<Bytes> notes = {{0x90, 60, 100}, {0x90, 64, 100}, {0x90, 67, 100}};
    return notes;
}

// What a remote participant sends: the three notes in one data packet.
Bytes notePacket() {
    return RTPMIDI::packet(RTPMIDI::packetize(threeNotes()).at(0), 1, timestamp, firstRemoteSSRC);
}

// Counts what it is given and sends nothing.
class DiscardingTransport : public RTPTransport {
public:
    SendResult send(ByteView datagram, const SocketAddress&, bool) override {
        benchmark::DoNotOptimize(datagram.data());
        ++sent;
        return SendResult::sent;
    }
    std::int64_t sent = 0;
};

// The sessions here have no peers, so nothing is ever resolved.
class NoResolver : public PeerResolver {
public:
    void resolve(const PeerTarget&, Completion) override {}
};

SocketAddress remoteControl(int index) {
    const std::string ip =
        "10.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
    return *SocketAddress::fromIP(ip, 5004);
}

// A session that admits anyone, joined by `count` remotes through invitations on both
// ports, each from an address of its own.
class ReadySession {
public:
    explicit ReadySession(int count) : count_(count) {
        RTPSession::Setup setup;
        setup.name = "Bench";
        setup.policy = JoinPolicy::anyone;
        setup.transport = transport;
        setup.resolver = std::make_shared<NoResolver>();
        setup.ssrc = sessionSSRC;
        session = RTPSession::create(std::move(setup));
        for (int i = 0; i < count; ++i) {
            const SocketAddress control = remoteControl(i);
            const auto ssrc = firstRemoteSSRC + static_cast<std::uint32_t>(i);
            const Bytes invitation =
                C{C::Invitation{ssrc * 3, ssrc, "Remote " + std::to_string(i)}}.encode();
            session->handle(invitation, control, false);
            session->handle(invitation, control.withPort(control.port() + 1), true);
        }
        transport->sent = 0;
    }

    bool ready() const { return static_cast<int>(session->participantStatuses().size()) == count_; }

    std::shared_ptr<DiscardingTransport> transport = std::make_shared<DiscardingTransport>();
    std::shared_ptr<RTPSession> session;

private:
    int count_;
};

// One packet of three notes from a ready participant, through routing, the participant's
// parser and onMIDI. Items: packets.
void handleDataPacket(benchmark::State& state) {
    ReadySession ready(1);
    if (!ready.ready()) {
        state.SkipWithError("the participant did not become ready");
        return;
    }
    std::int64_t received = 0;
    ready.session->onMIDI = [&](const std::vector<Bytes>& messages) {
        received += static_cast<std::int64_t>(messages.size());
    };
    Bytes packet = notePacket();
    const SocketAddress from = remoteControl(0).withPort(5005);
    std::uint16_t sequence = 1;
    for (auto _ : state) {
        ready.session->handle(packet, from, true);
        // The next packet in the stream: one with a sequence number already seen is a duplicate.
        ++sequence;
        packet[2] = static_cast<std::uint8_t>(sequence >> 8);
        packet[3] = static_cast<std::uint8_t>(sequence & 0xFF);
    }
    if (received != 3 * state.iterations()) {
        state.SkipWithError("the notes did not all arrive");
    }
    state.SetItemsProcessed(state.iterations());
}

// Baseline: the same packet through a parser alone.
void parseDataPacket(benchmark::State& state) {
    RTPMIDIParser parser;
    const Bytes packet = notePacket();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.parse(packet));
    }
    state.SetItemsProcessed(state.iterations());
}

// Three notes to every ready participant. Items: datagrams, one per participant.
void sendToParticipants(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    ReadySession ready(count);
    if (!ready.ready()) {
        state.SkipWithError("the participants did not become ready");
        return;
    }
    for (auto _ : state) {
        ready.session->send(threeNotes());
    }
    if (ready.transport->sent != state.iterations() * count) {
        state.SkipWithError("not every participant was sent the notes");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Baseline: the command lists cut once per call and one packet built per participant, as
// the session must, without the session around it.
void packetizeAndWrap(benchmark::State& state) {
    std::vector<std::uint16_t> sequences(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const std::vector<Bytes> lists = RTPMIDI::packetize(threeNotes());
        for (std::uint16_t& sequence : sequences) {
            for (const Bytes& list : lists) {
                benchmark::DoNotOptimize(RTPMIDI::packet(list, sequence++, timestamp, sessionSSRC));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(handleDataPacket);
BENCHMARK(parseDataPacket);
BENCHMARK(sendToParticipants)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(packetizeAndWrap)->Arg(1)->Arg(8)->Arg(64);

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velloway::bench::RatioReporter::Table table{
        "items_per_second",
        "k items/s",
        1e-3,
        "baseline",
        {{"handle", "handleDataPacket", "parseDataPacket"}},
    };
    for (const char* count : {"1", "8", "64"}) {
        table.rows.push_back({std::string("send to ") + count,
                              std::string("sendToParticipants/") + count,
                              std::string("packetizeAndWrap/") + count});
    }
    velloway::bench::RatioReporter reporter(std::move(table));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
