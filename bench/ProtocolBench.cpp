// Throughput of the wire-format code over realistic traffic (notes, controllers, SysEx),
// each figure next to a memcpy of the very same bytes measured in the same run.

#include "RatioReporter.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPMIDIParser.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <string>

namespace velloway {
namespace {

using C = AppleMIDICommand;

std::size_t totalBytes(const std::vector<Bytes>& runs) {
    std::size_t total = 0;
    for (const Bytes& run : runs) {
        total += run.size();
    }
    return total;
}

// A few minutes of a busy performance: notes with controllers and pitch bend, clock, and
// now and then a patch dump.
std::vector<Bytes> performanceMessages() {
    std::mt19937 random(42);
    std::vector<Bytes> messages;
    for (int i = 0; i < 20000; ++i) {
        const auto value = static_cast<std::uint8_t>(random() % 128);
        const auto channel = static_cast<std::uint8_t>(random() % 16);
        messages.push_back({static_cast<std::uint8_t>(0x90 | channel), value, 0x64});
        messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), 0x01, value});
        messages.push_back({static_cast<std::uint8_t>(0xE0 | channel), 0x00, value});
        messages.push_back({0xF8});
        messages.push_back({static_cast<std::uint8_t>(0x80 | channel), value, 0x00});
        if (i % 500 == 0) {
            Bytes dump(i % 1000 == 0 ? 4000 : 200, value);
            dump.front() = 0xF0;
            dump.back() = 0xF7;
            messages.push_back(std::move(dump));
        }
    }
    return messages;
}

std::vector<Bytes> sessionDatagrams() {
    std::vector<Bytes> datagrams;
    for (std::uint32_t i = 1; i <= 1000; ++i) {
        datagrams.push_back(C{C::Invitation{i, i * 7, "Stage left " + std::to_string(i)}}.encode());
        datagrams.push_back(
            C{C::Sync{i, static_cast<std::uint8_t>(i % 3), {i, i + 1, i + 2}}}.encode());
        datagrams.push_back(C{C::ReceiverFeedback{i, static_cast<std::uint16_t>(i)}}.encode());
        datagrams.push_back(C{C::Bye{i, i}}.encode());
    }
    return datagrams;
}

std::vector<Bytes> dataPackets() {
    std::vector<Bytes> packets;
    std::uint16_t sequence = 0;
    for (const Bytes& list : RTPMIDI::packetize(performanceMessages())) {
        packets.push_back(RTPMIDI::packet(list, sequence++, 0, 0x12345678));
    }
    return packets;
}

const std::vector<Bytes>& messages() {
    static const auto value = performanceMessages();
    return value;
}
const std::vector<Bytes>& datagrams() {
    static const auto value = sessionDatagrams();
    return value;
}
const std::vector<Bytes>& packets() {
    static const auto value = dataPackets();
    return value;
}

// The baseline: copy each run of the input into a buffer of its own size.
void copyAll(benchmark::State& state, const std::vector<Bytes>& input) {
    Bytes buffer(65536);
    for (auto _ : state) {
        for (const Bytes& run : input) {
            std::memcpy(buffer.data(), run.data(), run.size());
            benchmark::DoNotOptimize(buffer.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(input)));
}

void decode(benchmark::State& state) {
    for (auto _ : state) {
        for (const Bytes& datagram : datagrams()) {
            benchmark::DoNotOptimize(C::decode(datagram));
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * totalBytes(datagrams())));
}

void encode(benchmark::State& state) {
    std::vector<C> commands;
    for (const Bytes& datagram : datagrams()) {
        commands.push_back(*C::decode(datagram));
    }
    for (auto _ : state) {
        for (const C& command : commands) {
            benchmark::DoNotOptimize(command.encode());
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * totalBytes(datagrams())));
}

void packetize(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(RTPMIDI::packetize(messages()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(messages())));
}

void parse(benchmark::State& state) {
    for (auto _ : state) {
        RTPMIDIParser parser;
        for (const Bytes& packet : packets()) {
            benchmark::DoNotOptimize(parser.parse(packet));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes(packets())));
}

BENCHMARK(decode);
BENCHMARK_CAPTURE(copyAll, decode, datagrams());
BENCHMARK(encode);
BENCHMARK_CAPTURE(copyAll, encode, datagrams());
BENCHMARK(packetize);
BENCHMARK_CAPTURE(copyAll, packetize, messages());
BENCHMARK(parse);
BENCHMARK_CAPTURE(copyAll, parse, packets());

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velloway::bench::RatioReporter::Table table{"bytes_per_second", "MB/s", 1e-6, "memcpy", {}};
    for (const char* name : {"decode", "encode", "packetize", "parse"}) {
        table.rows.push_back({name, name, std::string("copyAll/") + name});
    }
    velloway::bench::RatioReporter reporter(std::move(table));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
