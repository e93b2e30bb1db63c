// Round-trip latency of one note at a time between an engine session in this process, the
// player, and a party on loopback that sends every note straight back:
//   - Velloway: the session manager with one session on the in-process MIDI system, where
//     a program plays everything the session's virtual source emits straight back into its
//     virtual destination;
//   - the npm package rtpmidi in Velloway's place, run by echo-peer.js (skipped, with the
//     reason, when node or the package is missing);
//   - the baseline: a thread echoing plain UDP datagrams to a plain socket.
// Each gives the median and the 99th percentile, and their ratio to the baseline's.

#include "Loopback.h"
#include "RatioReporter.h"
#include "helpers/BackgroundProcess.h"
#include "helpers/Command.h"
#include "helpers/Ports.h"
#include "helpers/TemporaryFolder.h"
#include "hosting/SessionManager.h"
#include "midi/LocalMIDIService.h"
#include "protocol/RTPMIDI.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velloway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int notes = 5000;
constexpr int repetitions = 3;
constexpr int warmUpNotes = 100;
constexpr double echoLimit = 1;       // seconds before a note counts as lost
constexpr double firstEchoLimit = 20; // for the first note, sent again until it comes back
constexpr double retryInterval = 0.2;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps this thread, and every thread and program it starts meanwhile, on the first `count`
// of the processors it may use, and then gives it back all of them. A wake-up on a processor
// that idles takes far longer than one on a busy processor, on a virtual machine most of all,
// so the round trips are timed both on one processor and on all of them.
class ProcessorLimit {
public:
    explicit ProcessorLimit(int count) {
        ::sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&limited) < count; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &limited);
            }
        }
        ::sched_setaffinity(0, sizeof limited, &limited);
    }
    ~ProcessorLimit() { ::sched_setaffinity(0, sizeof before_, &before_); }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;

    // One processor, and all this thread may use when there are more.
    static std::vector<int> counts() {
        cpu_set_t set;
        ::sched_getaffinity(0, sizeof set, &set);
        const int all = CPU_COUNT(&set);
        return all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};
    }

private:
    cpu_set_t before_;
};

// The round trips of one benchmark, and the notes that never came back.
class RoundTrips {
public:
    void add(std::optional<double> seconds) {
        if (seconds) {
            seconds_.push_back(*seconds);
        } else {
            ++lost_;
        }
    }

    void report(benchmark::State& state) {
        std::sort(seconds_.begin(), seconds_.end());
        state.counters["median"] = percentile(0.5);
        state.counters["p99"] = percentile(0.99);
        state.counters["lost"] = lost_;
    }

private:
    double percentile(double share) const {
        if (seconds_.empty()) {
            return 0;
        }
        const auto rank =
            static_cast<std::size_t>(std::ceil(share * static_cast<double>(seconds_.size())));
        return seconds_[std::max<std::size_t>(rank, 1) - 1];
    }

    std::vector<double> seconds_;
    int lost_ = 0;
};

// An engine session of its own on its own queue that invites the echoing party and times
// each note from the moment it sends it until the same note comes back.
class Player {
public:
    explicit Player(std::uint16_t echoPort)
        : session_(queue_, "Player", {echoPort},
                   [this](const std::vector<Bytes>& messages) { arrived(messages); }) {}

    // Waits until the echoing party has accepted the invitations.
    bool connect() { return session_.waitUntilConnected(); }

    // Sends the first note again until it comes back (a peer may send nothing before its
    // first clock synchronisation), then a few more unmeasured.
    bool warmUp() {
        const auto start = Clock::now();
        while (!roundTrip(retryInterval)) {
            if (secondsSince(start) > firstEchoLimit) {
                return false;
            }
        }
        for (int i = 0; i < warmUpNotes; ++i) {
            roundTrip(echoLimit);
        }
        return true;
    }

    // Plays `count` notes from the queue itself, each as soon as the one before came back or
    // was lost, and gives each one's round trip in seconds (none when lost). No other thread
    // runs between the notes, as none does in the baseline.
    std::vector<std::optional<double>> play(int count) {
        std::vector<std::optional<double>> trips;
        trips.reserve(static_cast<std::size_t>(count));
        bench::Arrivals finished;
        queue_.post([this, count, &trips, &finished] {
            run_ = Run{count, &trips, &finished};
            overdue_ = queue_.every(overdueCheck, overdueCheck, overdueCheck / 10,
                                    [this] { giveUpOverdue(); });
            send();
        });
        finished.waitFor(1, count * (echoLimit + overdueCheck) + 1);
        queue_.sync([this] {
            overdue_.reset();
            run_.reset();
            awaited_.reset();
        });
        return trips;
    }

private:
    // The measured notes still to play, and where each one's round trip goes.
    struct Run {
        int left;
        std::vector<std::optional<double>>* trips;
        bench::Arrivals* finished;
    };

    static constexpr double overdueCheck = 0.1; // seconds between looks for a lost note

    // Sends the next note and waits for it, from this thread; none when it is not back
    // within `limitSeconds`.
    std::optional<double> roundTrip(double limitSeconds) {
        queue_.post([this] { send(); });
        if (!echoes_.waitFor(returned_ + 1, limitSeconds)) {
            queue_.sync([this] { awaited_.reset(); }); // a late echo counts for nothing
            returned_ = echoes_.count();
            return std::nullopt;
        }
        ++returned_;
        return lastRoundTrip_;
    }

    // On the queue.
    void send() {
        awaited_ = bench::numberedNote(next_++);
        sentAt_ = Clock::now();
        session_.session().send({*awaited_});
    }

    void arrived(const std::vector<Bytes>& messages) {
        for (const Bytes& message : messages) {
            if (message == awaited_) {
                lastRoundTrip_ = secondsSince(sentAt_);
                awaited_.reset();
                if (run_) {
                    played(lastRoundTrip_);
                } else {
                    echoes_.add();
                }
            }
        }
    }

    // The next note goes once the session is done with the packet that brought this one.
    void played(std::optional<double> trip) {
        run_->trips->push_back(trip);
        if (--run_->left == 0) {
            run_->finished->add();
            run_.reset();
            return;
        }
        queue_.post([this] {
            if (run_) {
                send();
            }
        });
    }

    void giveUpOverdue() {
        if (run_ && awaited_ && secondsSince(sentAt_) > echoLimit) {
            awaited_.reset(); // a late echo counts for nothing
            played(std::nullopt);
        }
    }

    SerialQueue queue_{"bench.player"};
    bench::LoopbackSession session_;
    bench::Arrivals echoes_;
    std::uint32_t next_ = 0;
    std::uint64_t returned_ = 0;
    // Written on the queue, read after the echo is counted.
    std::optional<Bytes> awaited_;
    Clock::time_point sentAt_;
    double lastRoundTrip_ = 0;
    std::optional<Run> run_;
    std::unique_ptr<TimerHandle> overdue_;
};

// The notes through `player` one after another, one per iteration.
void measure(benchmark::State& state, Player& player) {
    if (!player.connect()) {
        state.SkipWithError("the echoing party did not accept the invitation");
        return;
    }
    if (!player.warmUp()) {
        state.SkipWithError("no note came back");
        return;
    }
    const auto played = player.play(static_cast<int>(state.max_iterations));
    RoundTrips trips;
    auto trip = played.begin();
    for (auto _ : state) {
        const auto seconds = trip != played.end() ? *trip++ : std::nullopt;
        trips.add(seconds);
        state.SetIterationTime(seconds.value_or(echoLimit));
    }
    trips.report(state);
}

// The in-process MIDI system with one other program on it, which plays everything the
// session's source emits straight back into the session's destination. What the source emits
// is not also kept for reading later, as the tests have it, so no growing list adds to the
// time.
class LoopbackMIDIService : public LocalMIDIService {
public:
    std::optional<MIDIObjectRef> createDestination(const std::string& name,
                                                   ReceiveBlock receive) override {
        destination_ = LocalMIDIService::createDestination(name, std::move(receive));
        return destination_;
    }

    void sendFromSource(MIDIObjectRef, const MIDIEventList& list) override {
        send(*destination_, list);
    }

private:
    std::optional<MIDIObjectRef> destination_; // the session's one destination
};

// Velloway as the daemon runs it: the session manager with one session switched on, its
// virtual endpoints on the in-process MIDI system.
class VellowayEcho {
public:
    VellowayEcho() {
        ConfigStore(folder_.path()).save(AppConfig{{config_}});
        mainQueue_.sync([this] {
            manager_ =
                SessionManager::create({.main = main_,
                                        .store = ConfigStore(folder_.path()),
                                        .ports = std::make_shared<MIDIPorts>(midi_, "Velloway"),
                                        .makeAdvertiser = {},
                                        .makeBrowser = {},
                                        .makePathMonitor = {}});
            manager_->setEnabled(config_.id, true);
        });
        manager_->queue().sync([] {}); // the session has opened its ports
    }

    ~VellowayEcho() {
        mainQueue_.sync([this] { manager_.reset(); });
    }

    std::uint16_t port() const { return config_.port; }

private:
    test::TemporaryFolder folder_;
    const SessionConfig config_{.name = "Echo", .port = test::freePortPair()};
    std::shared_ptr<LoopbackMIDIService> midi_ = std::make_shared<LoopbackMIDIService>();
    SerialQueue mainQueue_{"bench.main"};
    SerialMainQueue main_{mainQueue_};
    std::shared_ptr<SessionManager> manager_;
};

void throughVelloway(benchmark::State& state) {
    VellowayEcho echo;
    Player player(echo.port());
    measure(state, player);
}

// An engine session alone, without the manager and MIDI, that sends each note straight back
// on its queue.
void throughSessionAlone(benchmark::State& state) {
    SerialQueue queue("Velloway.engine");
    bench::LoopbackSession* echoing = nullptr;
    bench::LoopbackSession echo(queue, "Echo", {}, [&echoing](const std::vector<Bytes>& midi) {
        echoing->session().send(midi);
    });
    queue.sync([&] { echoing = &echo; });
    Player player(echo.port());
    measure(state, player);
}

const std::filesystem::path packageFolder = VELLOWAY_NODE_MODULES;

// The npm package rtpmidi in Velloway's place, run by echo-peer.js.
class RtpmidiEcho {
public:
    // Why it cannot run here, if it cannot.
    static std::optional<std::string> missing() {
        if (test::runCommand("command -v node").exitCode != 0) {
            return "node is not installed";
        }
        if (!std::filesystem::exists(packageFolder / "rtpmidi")) {
            return "the npm package rtpmidi is not in " + packageFolder.string() +
                   " (scripts/install-deps.sh installs it)";
        }
        return std::nullopt;
    }

    RtpmidiEcho()
        : process_({"node", VELLOWAY_BENCH_FOLDER "/echo-peer.js", "--port", std::to_string(port_),
                    "--modules", packageFolder.string()}) {}

    bool started() { return process_.waitForOutput("echo: listening"); }
    std::string output() const { return process_.output(); }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = test::freePortPair();
    test::BackgroundProcess process_;
};

void throughRtpmidi(benchmark::State& state) {
    RtpmidiEcho echo;
    if (!echo.started()) {
        state.SkipWithError(("echo-peer.js did not start: " + echo.output()).c_str());
        return;
    }
    Player player(echo.port());
    measure(state, player);
}

// Makes the socket give up waiting for a datagram after the echo limit.
void limitWaits(const bench::PlainSocket& socket) {
    timeval limit{static_cast<time_t>(echoLimit), 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// How a plain socket waits for datagrams: blocked in recv, or as the engine's queue waits,
// non-blocking behind an edge-triggered epoll watch that is armed again after each drain.
enum class Waiting { blocked, epoll };

// One end of a plain exchange: a socket on loopback, and the wait for its datagrams.
class PlainEnd {
public:
    explicit PlainEnd(Waiting waiting)
        : socket_(waiting == Waiting::epoll ? SOCK_NONBLOCK : 0), epoll_(-1) {
        if (waiting == Waiting::blocked) {
            limitWaits(socket_);
            return;
        }
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event watch{EPOLLIN | EPOLLET, {}};
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_.fd(), &watch);
    }
    ~PlainEnd() {
        if (epoll_ >= 0) {
            ::close(epoll_);
        }
    }
    PlainEnd(const PlainEnd&) = delete;
    PlainEnd& operator=(const PlainEnd&) = delete;

    int fd() const { return socket_.fd(); }
    std::uint16_t port() const { return socket_.port(); }

    // Takes every datagram waiting, or waits for one up to the echo limit first, and gives each
    // to `take`; false when none came.
    template <typename Take> bool receive(Bytes& buffer, Take take) {
        if (epoll_ < 0) {
            return receiveOne(buffer, take);
        }
        epoll_event ready{};
        if (::epoll_wait(epoll_, &ready, 1, static_cast<int>(echoLimit * 1000)) != 1) {
            return false;
        }
        while (receiveOne(buffer, take)) {
        }
        epoll_event watch{EPOLLIN | EPOLLET, {}};
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_.fd(), &watch); // as asio arms each wait
        return true;
    }

private:
    template <typename Take> bool receiveOne(Bytes& buffer, Take take) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0) {
            return false;
        }
        take(ByteView(buffer.data(), static_cast<std::size_t>(size)), from, length);
        return true;
    }

    bench::PlainSocket socket_;
    int epoll_;
};

// The baseline's echo: a thread that sends every datagram straight back to its sender.
class UDPEcho {
public:
    explicit UDPEcho(Waiting waiting) : end_(waiting), thread_([this] { run(); }) {}
    ~UDPEcho() {
        running_ = false;
        thread_.join();
    }

    std::uint16_t port() const { return end_.port(); }

private:
    void run() {
        Bytes buffer(65536);
        while (running_) {
            end_.receive(buffer,
                         [this](ByteView datagram, const sockaddr_in& from, socklen_t length) {
                             ::sendto(end_.fd(), datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&from), length);
                         });
        }
    }

    PlainEnd end_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Sends `datagram` and waits for it to come back; none after the echo limit.
std::optional<double> plainRoundTrip(PlainEnd& end, const Bytes& datagram) {
    Bytes buffer(65536);
    const auto start = Clock::now();
    ::send(end.fd(), datagram.data(), datagram.size(), 0);
    std::optional<double> seconds;
    while (!seconds) {
        const bool received =
            end.receive(buffer, [&](ByteView echo, const sockaddr_in&, socklen_t) {
                if (!seconds &&
                    std::equal(datagram.begin(), datagram.end(), echo.begin(), echo.end())) {
                    seconds = secondsSince(start);
                }
            });
        if (!received) {
            return std::nullopt;
        }
    }
    return seconds;
}

// Each note's data packet as a plain datagram, one at a time, to an echo whose both ends wait
// the same way.
void plainRoundTrips(benchmark::State& state, Waiting waiting) {
    UDPEcho echo(waiting);
    PlainEnd end(waiting);
    const sockaddr_in to = test::loopbackAddress(echo.port());
    ::connect(end.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::uint16_t sequence = 0;
    const auto datagram = [&sequence] {
        const Bytes note = bench::numberedNote(sequence);
        return RTPMIDI::packet(RTPMIDI::packetize({note}).at(0), sequence++, 0, 0x5E55);
    };
    for (int i = 0; i < warmUpNotes; ++i) {
        plainRoundTrip(end, datagram());
    }
    RoundTrips trips;
    for (auto _ : state) {
        const auto seconds = plainRoundTrip(end, datagram());
        trips.add(seconds);
        state.SetIterationTime(seconds.value_or(echoLimit));
    }
    trips.report(state);
}

// The baseline: both ends blocked in recv.
void plainUDPEcho(benchmark::State& state) {
    plainRoundTrips(state, Waiting::blocked);
}

// The same exchange as an event loop on epoll does it: the least any engine session on its
// queue can take.
void epollUDPEcho(benchmark::State& state) {
    plainRoundTrips(state, Waiting::epoll);
}

// Each round trip on one processor and on all of them, repeated.
void add(const std::string& name, void (*run)(benchmark::State&)) {
    auto* benchmark = benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) {
        const ProcessorLimit limit(static_cast<int>(state.range(0)));
        run(state);
    });
    benchmark->ArgName("cpus")
        ->Iterations(notes)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly()
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (const int count : ProcessorLimit::counts()) {
        benchmark->Arg(count);
    }
}

std::string fullName(const std::string& name, int processors) {
    return name + "/cpus:" + std::to_string(processors) + "/iterations:" + std::to_string(notes) +
           "/repeats:" + std::to_string(repetitions) + "/manual_time";
}

bench::RatioReporter::Table table(const std::string& counter, const std::string& unit) {
    bench::RatioReporter::Table table{counter, unit, 1e6, "UDP echo", {}, true};
    for (const int processors : ProcessorLimit::counts()) {
        const std::string on = processors == 1 ? ", 1 CPU" : ", all CPUs";
        for (const auto& [label, name] : {std::pair{"Velloway", "throughVelloway"},
                                          std::pair{"session alone", "throughSessionAlone"},
                                          std::pair{"rtpmidi", "throughRtpmidi"},
                                          std::pair{"UDP echo on epoll", "epollUDPEcho"}}) {
            table.rows.push_back(
                {label + on, fullName(name, processors), fullName("plainUDPEcho", processors)});
        }
    }
    return table;
}

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    using namespace velloway;
    benchmark::Initialize(&argc, argv);
    add("throughVelloway", throughVelloway);
    add("throughSessionAlone", throughSessionAlone);
    if (const auto why = RtpmidiEcho::missing()) {
        std::fprintf(stderr, "Skipping the round trip through rtpmidi: %s.\n", why->c_str());
    } else {
        add("throughRtpmidi", throughRtpmidi);
    }
    add("epollUDPEcho", epollUDPEcho);
    add("plainUDPEcho", plainUDPEcho);
    bench::RatioReporter reporter({table("median", "median us"), table("p99", "p99 us")});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
