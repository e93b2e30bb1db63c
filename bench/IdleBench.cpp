// What sessions cost while nothing happens, run as vellowayd runs them: the session manager
// with every session switched on, its MIDI ports on a durable client of the in-process MIDI
// system (server work on a thread of its own, maintained every two seconds), no DNS-SD, no
// peers. For 100 and then 1000 sessions in one process: the processor time the whole process
// takes over a fixed window, per session and second, and the resident memory each session
// adds. Then the memory a participant adds (one peer on loopback connected to each of 100
// sessions), and the resident memory before and after 10,000 connections and goodbyes of one
// peer; also how long the manager takes from its creation until every session runs. The
// ratio tables compare 1000 sessions with 100: 1.00x is a cost linear in the number
// of sessions.

#include "RatioReporter.h"
#include "config/ConfigStore.h"
#include "helpers/Eventually.h"
#include "helpers/Ports.h"
#include "helpers/ProcessResources.h"
#include "helpers/SocketPeer.h"
#include "helpers/TemporaryFolder.h"
#include "hosting/SessionManager.h"
#include "midi/DurableMIDIService.h"
#include "midi/LocalMIDIService.h"
#include "support/MainQueue.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace velloway {
namespace {

constexpr double settleSeconds = 6; // past every session's five-second visibility check
constexpr double windowSeconds = 10;
constexpr int cycles = 10000;
constexpr int warmUpCycles = 1000; // fill the session's log and the allocator first
constexpr double startLimit = 60;

// The process's resident memory, in kB.
double residentKB() {
    return static_cast<double>(test::resourcesOf(::getpid()).residentKiB);
}

double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The session manager with `count` sessions on free loopback ports, all switched on.
class IdleSessions {
public:
    explicit IdleSessions(int count) {
        AppConfig config;
        for (int i = 0; i < count; ++i) {
            config.sessions.push_back(
                {.name = "Idle " + std::to_string(i), .port = test::freePortPair()});
        }
        ConfigStore(folder_.path()).save(config);
        mainQueue_.sync([this] {
            manager_ = SessionManager::create({.main = main_,
                                               .store = ConfigStore(folder_.path()),
                                               .ports = std::make_shared<MIDIPorts>(midi_, "Bench"),
                                               .makeAdvertiser = {},
                                               .makeBrowser = {},
                                               .makePathMonitor = {}});
            std::set<UUID> all;
            for (const SessionConfig& session : manager_->config().get().sessions) {
                all.insert(session.id);
            }
            manager_->start(all);
        });
    }

    ~IdleSessions() {
        mainQueue_.sync([this] { manager_.reset(); });
    }

    bool waitUntilRunning() {
        return test::eventually([this] { return runningCount() == sessionCount(); }, startLimit);
    }
    std::size_t participantCount() {
        std::size_t count = 0;
        mainQueue_.sync([&] {
            for (const SessionStatus& status : manager_->statuses().get()) {
                count += status.participants.size();
            }
        });
        return count;
    }
    std::vector<std::uint16_t> ports() {
        std::vector<std::uint16_t> ports;
        mainQueue_.sync([&] {
            for (const SessionConfig& session : manager_->config().get().sessions) {
                ports.push_back(session.port);
            }
        });
        return ports;
    }

private:
    std::size_t sessionCount() {
        std::size_t count = 0;
        mainQueue_.sync([&] { count = manager_->config().get().sessions.size(); });
        return count;
    }
    std::size_t runningCount() {
        std::size_t count = 0;
        mainQueue_.sync([&] {
            for (const SessionStatus& status : manager_->statuses().get()) {
                count += status.running ? 1 : 0;
            }
        });
        return count;
    }

    test::TemporaryFolder folder_;
    std::shared_ptr<DurableMIDIService> midi_ = std::make_shared<DurableMIDIService>(
        "Bench", std::vector<MIDIServiceOpener>{[](const std::string&) -> MIDIClientResult {
            return std::make_shared<LocalMIDIService>();
        }},
        DurableMIDIService::ServerWork::onOwnThread);
    SerialQueue mainQueue_{"bench.main"};
    SerialMainQueue main_{mainQueue_};
    std::shared_ptr<SessionManager> manager_;
};

// Processor time per session and second over the window, in microseconds.
double cpuMicrosecondsPerSessionSecond(int sessions) {
    const double cpuBefore = processCPUSeconds();
    sleepFor(windowSeconds);
    return (processCPUSeconds() - cpuBefore) * 1e6 / windowSeconds / sessions;
}

void idleSessions(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double before = residentKB();
        const auto created = std::chrono::steady_clock::now();
        IdleSessions sessions(count);
        if (!sessions.waitUntilRunning()) {
            state.SkipWithError("the sessions did not all start");
            return;
        }
        const std::chrono::duration<double> starting = std::chrono::steady_clock::now() - created;
        state.counters["start_s"] = starting.count();
        sleepFor(settleSeconds);
        state.counters["rss_kB_per_session"] = (residentKB() - before) / count;
        state.counters["cpu_us_per_session_second"] = cpuMicrosecondsPerSessionSecond(count);
        state.SetIterationTime(windowSeconds);
    }
}

// The peers' SSRC: each joins a session of its own, or one peer joins again and again.
constexpr std::uint32_t peerSSRC = 0x1D1E;

// One peer joining each of 100 sessions: the memory each participant adds, and the
// processor time per session and second with a participant connected.
void connectedSessions(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        IdleSessions sessions(count);
        if (!sessions.waitUntilRunning()) {
            state.SkipWithError("the sessions did not all start");
            return;
        }
        sleepFor(settleSeconds);
        const double before = residentKB();
        std::vector<std::unique_ptr<test::SocketPeer>> peers;
        for (const std::uint16_t port : sessions.ports()) {
            peers.push_back(std::make_unique<test::SocketPeer>(peerSSRC));
            if (!peers.back()->join(port)) {
                state.SkipWithError("a session did not accept its peer");
                return;
            }
        }
        if (!test::eventually([&] { return sessions.participantCount() == peers.size(); },
                              startLimit)) {
            state.SkipWithError("the participants are not all shown");
            return;
        }
        state.counters["rss_kB_per_participant"] = (residentKB() - before) / count;
        state.counters["cpu_us_per_session_second"] = cpuMicrosecondsPerSessionSecond(count);
        state.SetIterationTime(windowSeconds);
    }
}

// The resident memory one session gains over 10,000 connections and goodbyes of one peer,
// after 1,000 that fill its log and warm the allocator.
void connectionCycles(benchmark::State& state) {
    for (auto _ : state) {
        IdleSessions sessions(1);
        if (!sessions.waitUntilRunning()) {
            state.SkipWithError("the session did not start");
            return;
        }
        const std::uint16_t port = sessions.ports().at(0);
        test::SocketPeer peer(peerSSRC);
        const auto cycle = [&](int times) {
            for (int i = 0; i < times; ++i) {
                if (!peer.join(port)) {
                    return false;
                }
                peer.leave();
            }
            return true;
        };
        if (!cycle(warmUpCycles)) {
            state.SkipWithError("the session did not accept the peer");
            return;
        }
        sleepFor(1); // the snapshots of the last changes
        const double before = residentKB();
        const auto started = std::chrono::steady_clock::now();
        if (!cycle(cycles)) {
            state.SkipWithError("the session did not accept the peer");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        sleepFor(1);
        state.counters["rss_kB_before"] = before;
        state.counters["rss_kB_growth"] = residentKB() - before;
        state.counters["cycles_per_second"] = cycles / took.count();
        state.SetIterationTime(took.count());
    }
}

BENCHMARK(idleSessions)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(connectedSessions)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(connectionCycles)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

std::string fullName(const std::string& sessions) {
    return "idleSessions/" + sessions + "/iterations:1/manual_time";
}

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    using namespace velloway;
    benchmark::Initialize(&argc, argv);
    const bench::RatioReporter::Row thousand{"1000 sessions", fullName("1000"), fullName("100")};
    bench::RatioReporter reporter(std::vector<bench::RatioReporter::Table>{
        {"cpu_us_per_session_second", "us/session-s", 1, "100 sessions", {thousand}, true},
        {"rss_kB_per_session", "kB/session", 1, "100 sessions", {thousand}, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
