// MIDI through the JACK backend in both directions: messages per second, next to a libjack
// client writing straight to another one; and the latency our side adds, next to the JACK
// period, all measured in the same run against a running server:
//
//     bash scripts/services/jack.sh run build/release/bench/velloway_midi_bench

#include "RatioReporter.h"
#include "helpers/JackPeer.h"
#include "midi/JackMIDIService.h"
#include "midi/VirtualEndpoints.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

namespace velloway {
namespace {

constexpr std::size_t blockMessages = 10000; // several cycles' worth
constexpr std::size_t packetMessages = 32;   // as one network packet might carry
constexpr int periodCycles = 10;

std::vector<Bytes> notes(std::size_t count) {
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < count; ++i) {
        messages.push_back({static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80),
                            static_cast<std::uint8_t>(i % 128), 0x40});
    }
    return messages;
}

// Waits until `done` holds; false when a generous limit passes first (the server lost
// messages in an overrun).
bool waitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

constexpr const char* lost = "messages lost in the JACK graph (an overrun)";

double seconds(jack_time_t microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

// Our client with one session's ports, and a peer program connected to one of them (both would
// make a loop, which the server breaks with a cycle's delay).
class Rig {
public:
    enum class Direction { toJack, fromJack };

    explicit Rig(Direction direction) {
        auto opened = JackMIDIService::open("Velloway");
        if (std::holds_alternative<MIDIClientFailure>(opened)) {
            std::fprintf(stderr, "no JACK server: %s (run through scripts/services/jack.sh run)\n",
                         std::get<MIDIClientFailure>(opened).text.c_str());
            std::exit(1);
        }
        service_ = std::dynamic_pointer_cast<JackMIDIService>(
            std::get<std::shared_ptr<MIDIService>>(opened));
        const MIDIPorts ports(service_, "Velloway");
        endpoints = ports.makeEndpoints("Bench", 0, 0, [this](const std::vector<Bytes>& sent) {
            lastSend = jack_get_time();
            sentCount += sent.size();
        });
        const std::string client = service_->clientName();
        if (direction == Direction::fromJack) {
            jack_connect(peer.client(), peer.outName().c_str(), (client + ":Bench in").c_str());
        } else {
            jack_connect(peer.client(), (client + ":Bench out").c_str(), peer.inName().c_str());
        }
        settle(peer);
    }

    static void settle(test::JackPeer& peer) {
        const auto start = peer.cycles();
        while (peer.cycles() < start + 3) {
            std::this_thread::yield();
        }
    }

    std::shared_ptr<SessionEndpoints> endpoints;
    test::JackPeer peer{"vw-bench-peer"};
    std::atomic<std::size_t> sentCount{0};
    std::atomic<jack_time_t> lastSend{0};

private:
    std::shared_ptr<JackMIDIService> service_;
};

// Network to JACK: blocks of messages in packet-sized lists until the peer has read them all.
void toJack(benchmark::State& state) {
    Rig rig(Rig::Direction::toJack);
    const auto messages = notes(packetMessages);
    for (auto _ : state) {
        const std::size_t target = rig.peer.receivedCount() + blockMessages;
        for (std::size_t sent = 0; sent < blockMessages; sent += packetMessages) {
            rig.endpoints->receivedFromNetwork(messages);
        }
        if (!waitFor([&] { return rig.peer.receivedCount() >= target; })) {
            state.SkipWithError(lost);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blockMessages));
}

// JACK to network: the peer writes blocks to our destination until onSend has had them all.
void fromJack(benchmark::State& state) {
    Rig rig(Rig::Direction::fromJack);
    const auto block = notes(blockMessages);
    for (auto _ : state) {
        const std::size_t target = rig.sentCount + blockMessages;
        rig.peer.send(block);
        if (!waitFor([&] { return rig.sentCount >= target; })) {
            state.SkipWithError(lost);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blockMessages));
}

// The baseline: one libjack client writing blocks straight to another.
void jackToJack(benchmark::State& state) {
    test::JackPeer writer("vw-bench-writer");
    test::JackPeer reader("vw-bench-reader");
    jack_connect(writer.client(), writer.outName().c_str(), reader.inName().c_str());
    Rig::settle(writer);
    const auto block = notes(blockMessages);
    for (auto _ : state) {
        const std::size_t target = reader.receivedCount() + blockMessages;
        writer.send(block);
        if (!waitFor([&] { return reader.receivedCount() >= target; })) {
            state.SkipWithError(lost);
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blockMessages));
}

// From handing one message to the source until the peer reads it: the wait for the next cycle.
// Each message is handed over at a random moment of the cycle, so the mean is the usual wait.
void toJackLatency(benchmark::State& state) {
    Rig rig(Rig::Direction::toJack);
    const std::vector<Bytes> message = notes(1);
    const double cycle = static_cast<double>(jack_get_buffer_size(rig.peer.client())) /
                         jack_get_sample_rate(rig.peer.client());
    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0, cycle);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::duration<double>(phase(random)));
        const std::size_t target = rig.peer.receivedCount() + 1;
        const jack_time_t start = jack_get_time();
        rig.endpoints->receivedFromNetwork(message);
        if (!waitFor([&] { return rig.peer.receivedCount() >= target; })) {
            state.SkipWithError(lost);
            break;
        }
        state.SetIterationTime(seconds(rig.peer.lastReceived().time - start));
    }
    state.SetItemsProcessed(state.iterations());
}

// From the peer writing one message in its cycle until onSend has it: the hand-over thread.
void fromJackLatency(benchmark::State& state) {
    Rig rig(Rig::Direction::fromJack);
    const std::vector<Bytes> message = notes(1);
    for (auto _ : state) {
        const std::size_t target = rig.sentCount + 1;
        rig.peer.send(message);
        if (!waitFor([&] { return rig.sentCount >= target; })) {
            state.SkipWithError(lost);
            break;
        }
        state.SetIterationTime(seconds(rig.lastSend - rig.peer.lastSent().time));
    }
    state.SetItemsProcessed(state.iterations());
}

// The baseline for latency: one JACK period, timed over several cycles.
void period(benchmark::State& state) {
    test::JackPeer clock("vw-bench-clock");
    Rig::settle(clock);
    for (auto _ : state) {
        const auto first = clock.cycles();
        const jack_time_t start = jack_get_time();
        if (!waitFor([&] { return clock.cycles() >= first + periodCycles; })) {
            state.SkipWithError("the server stopped running cycles");
            break;
        }
        state.SetIterationTime(seconds(jack_get_time() - start) / periodCycles);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(toJack)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(fromJack)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(jackToJack)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(toJackLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fromJackLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(period)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The throughput table, then each latency as a share of the period measured in the same run.
class MIDIReporter : public bench::RatioReporter {
public:
    MIDIReporter()
        : RatioReporter({"items_per_second",
                         "k/s",
                         1e-3,
                         "JACK",
                         {{"network to JACK", "toJack/real_time", "jackToJack/real_time"},
                          {"JACK to network", "fromJack/real_time", "jackToJack/real_time"}}}) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds_[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }

    void Finalize() override {
        RatioReporter::Finalize();
        const double periodSeconds = seconds_["period/manual_time"];
        std::printf("\n%-16s %14s %14s %18s\n", "latency", "mean us", "period us",
                    "share of period");
        for (const auto& [label, name] :
             {std::pair{"network to JACK", "toJackLatency/manual_time"},
              std::pair{"JACK to network", "fromJackLatency/manual_time"}}) {
            const double latency = seconds_[name];
            if (latency > 0 && periodSeconds > 0) {
                std::printf("%-16s %14.1f %14.1f %17.3fx\n", label, latency * 1e6,
                            periodSeconds * 1e6, latency / periodSeconds);
            }
        }
    }

private:
    std::map<std::string, double> seconds_;
};

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    velloway::MIDIReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
