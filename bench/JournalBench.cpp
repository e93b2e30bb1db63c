// What the recovery journal adds to every data packet a session sends: the journal of what
// the participant has not confirmed is encoded and appended, and the packet's messages are
// taken into the sender's state. Measured against building the same packets without it, on a
// performance over two channels (a keyboard player) and over all sixteen (a sequencer).

#include "RatioReporter.h"
#include "protocol/RTPMIDI.h"
#include "protocol/SentState.h"

#include <benchmark/benchmark.h>
#include <map>
#include <random>
#include <string>

namespace velloway {
namespace {

constexpr std::uint32_t ssrc = 0x12345678;
// The receiver confirms about once a second, with a few packets still on their way.
constexpr int packetsBetweenFeedback = 100;
constexpr int packetsInFlight = 5;

// Packets of one to three channel messages: notes, the sustain pedal, controllers, program
// changes, pitch bend and pressure over `channels` channels.
std::vector<std::vector<Bytes>> performancePackets(int channels) {
    std::mt19937 random(7);
    const auto pick = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution(low, high)(random));
    };
    std::vector<std::vector<Bytes>> packets(5000);
    for (auto& messages : packets) {
        for (int count = pick(1, 3); count > 0; --count) {
            const auto channel = pick(0, channels - 1);
            const std::uint8_t kinds[] = {0x90, 0x90, 0x80, 0x80, 0xB0, 0xC0, 0xE0, 0xD0};
            const std::uint8_t kind = kinds[pick(0, 7)];
            const auto status = static_cast<std::uint8_t>(kind | channel);
            if (kind == 0xC0 || kind == 0xD0) {
                messages.push_back({status, pick(0, 127)});
            } else {
                messages.push_back({status, pick(kind == 0xB0 ? 1 : 36, kind == 0xB0 ? 64 : 84),
                                    pick(kind == 0x80 ? 0 : 1, kind == 0x80 ? 0 : 127)});
            }
        }
    }
    return packets;
}

const std::vector<std::vector<Bytes>>& packetsOver(int channels) {
    static std::map<int, std::vector<std::vector<Bytes>>> made;
    auto found = made.find(channels);
    if (found == made.end()) {
        found = made.emplace(channels, performancePackets(channels)).first;
    }
    return found->second;
}

// Baseline: each packet's command list cut and wrapped into the datagram buffer a session
// keeps, as a session without journals would.
void withoutJournal(benchmark::State& state) {
    const auto& packets = packetsOver(static_cast<int>(state.range(0)));
    std::uint16_t sequence = 0;
    Bytes datagram;
    for (auto _ : state) {
        for (const auto& messages : packets) {
            for (const auto& list : RTPMIDI::commandLists(messages)) {
                RTPMIDI::writePacket(datagram, list.bytes, sequence++, 0, ssrc);
                benchmark::DoNotOptimize(datagram.data());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packets.size()));
}

void withJournal(benchmark::State& state) {
    const auto& packets = packetsOver(static_cast<int>(state.range(0)));
    SentState sent(0);
    std::uint16_t sequence = 0;
    double journalBytes = 0;
    Bytes datagram;
    for (auto _ : state) {
        for (const auto& messages : packets) {
            for (const auto& list : RTPMIDI::commandLists(messages)) {
                RTPMIDI::writePacket(datagram, list.bytes, sequence, 0, ssrc);
                const std::size_t journal = sent.journalWithin(
                    datagram, sequence, 0,
                    RTPMIDI::maxDatagramBytes - RTPMIDI::packetOverheadBytes - list.bytes.size());
                if (journal > 0) {
                    RTPMIDI::announceJournal(datagram);
                }
                journalBytes += static_cast<double>(journal);
                benchmark::DoNotOptimize(datagram.data());
                for (const Bytes& message : messages) {
                    sent.record(message, sequence);
                }
                ++sequence;
            }
            if (sequence % packetsBetweenFeedback == 0) {
                sent.acknowledge(static_cast<std::uint16_t>(sequence - packetsInFlight));
            }
        }
    }
    const auto sentPackets = state.iterations() * static_cast<std::int64_t>(packets.size());
    state.SetItemsProcessed(sentPackets);
    state.counters["journal_bytes"] = journalBytes / static_cast<double>(sentPackets);
}

BENCHMARK(withoutJournal)->Arg(2)->Arg(16);
BENCHMARK(withJournal)->Arg(2)->Arg(16);

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velloway::bench::RatioReporter::Table table{
        "items_per_second", "k packets/s", 1e-3, "no journal", {}};
    for (const char* channels : {"2", "16"}) {
        table.rows.push_back({std::string(channels) + " channels",
                              std::string("withJournal/") + channels,
                              std::string("withoutJournal/") + channels});
    }
    velloway::bench::RatioReporter reporter(std::move(table));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
