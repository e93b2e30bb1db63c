// Notes per second that one engine session carries to 1 and to 8 participants on loopback
// without losing any, next to the same sends and receives on plain UDP sockets in the same
// run. Each note goes in a datagram of its own, as when played live. The sender sends a
// batch of notes at full speed, then waits until every participant has every note of it, so
// no socket's buffer overflows. A participant counts a note only when it is the next one it
// expects, checked by its bytes; a note lost, doubled or out of order stops the run with an
// error. Items: notes delivered, one per participant.

#include "Loopback.h"
#include "RatioReporter.h"
#include "helpers/Ports.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <deque>
#include <functional>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velloway {
namespace {

// A participant's socket holds about 256 of these datagrams with the system's default buffer;
// with 1024 notes in flight, Velloway and plain UDP both lose notes here.
constexpr std::uint32_t batch = 128;
constexpr int batches = 500;
constexpr int repetitions = 5;
constexpr double arrivalLimit = 2; // seconds for a batch, after which notes count as lost

// The notes one participant has received in order.
class NoteSequence {
public:
    explicit NoteSequence(bench::Arrivals& arrivals) : arrivals_(arrivals) {}

    void receive(ByteView message) {
        const Bytes expected = bench::numberedNote(next_);
        if (!broken_ &&
            std::equal(message.begin(), message.end(), expected.begin(), expected.end())) {
            ++next_;
            arrivals_.add();
        } else {
            broken_ = true;
        }
    }

    std::uint32_t inOrder() const { return next_; }

private:
    bench::Arrivals& arrivals_;
    std::atomic<std::uint32_t> next_{0};
    bool broken_ = false;
};

// Every participant's notes, all counted in one total.
class Participants {
public:
    explicit Participants(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            sequences_.emplace_back(arrivals_);
        }
    }

    NoteSequence& at(std::size_t index) { return sequences_.at(index); }
    std::size_t size() const { return sequences_.size(); }

    // Waits until every participant has the first `notes` notes; false when a batch's limit
    // passes first, with the run marked as failed and why.
    bool waitFor(std::uint32_t notes, benchmark::State& state) {
        if (arrivals_.waitFor(std::uint64_t{notes} * size(), arrivalLimit)) {
            return true;
        }
        std::string lost = "notes lost:";
        for (const NoteSequence& sequence : sequences_) {
            lost += " " + std::to_string(sequence.inOrder()) + " of " + std::to_string(notes);
        }
        state.SkipWithError((lost + " in order").c_str());
        return false;
    }

private:
    bench::Arrivals arrivals_;
    std::deque<NoteSequence> sequences_;
};

void sendBatches(benchmark::State& state, Participants& participants,
                 const std::function<void(std::uint32_t first)>& sendBatch) {
    std::uint32_t sent = 0;
    for (auto _ : state) {
        sendBatch(sent);
        sent += batch;
        if (!participants.waitFor(sent, state)) {
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch *
                            static_cast<std::int64_t>(participants.size()));
}

// The participants are engine sessions that share one queue, as a host's sessions do; the
// sender, on a queue of its own, invites them all.
void sessionFanOut(benchmark::State& state) {
    Participants participants(static_cast<std::size_t>(state.range(0)));
    SerialQueue receiving("bench.receivers");
    SerialQueue sending("Velloway.engine");
    std::deque<bench::LoopbackSession> receivers;
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < participants.size(); ++i) {
        NoteSequence& sequence = participants.at(i);
        receivers.emplace_back(receiving, "Participant " + std::to_string(i),
                               std::vector<std::uint16_t>{},
                               [&sequence](const std::vector<Bytes>& messages) {
                                   for (const Bytes& message : messages) {
                                       sequence.receive(message);
                                   }
                               });
        ports.push_back(receivers.back().port());
    }
    bench::LoopbackSession sender(sending, "Sender", ports, {});
    if (!sender.waitUntilConnected()) {
        state.SkipWithError("the participants did not all connect");
        return;
    }
    sendBatches(state, participants, [&](std::uint32_t first) {
        sending.post([&sender, first] {
            for (std::uint32_t index = first; index < first + batch; ++index) {
                sender.session().send({bench::numberedNote(index)});
            }
        });
    });
}

// The baseline's participants: one plain socket each, all read by one thread that waits for
// them with epoll.
class PlainReceivers {
public:
    explicit PlainReceivers(Participants& participants)
        : participants_(participants), epoll_(::epoll_create1(0)) {
        for (std::size_t i = 0; i < participants.size(); ++i) {
            const bench::PlainSocket& socket = sockets_.emplace_back(SOCK_NONBLOCK);
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket.fd(), &watch);
            addresses_.push_back(test::loopbackAddress(socket.port()));
        }
        thread_ = std::thread([this] { run(); });
    }

    ~PlainReceivers() {
        running_ = false;
        thread_.join();
        ::close(epoll_);
    }

    const std::vector<sockaddr_in>& addresses() const { return addresses_; }

private:
    void run() {
        Bytes buffer(65536);
        std::vector<epoll_event> ready(sockets_.size());
        while (running_) {
            const int count =
                ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < count; ++i) {
                drain(ready[static_cast<std::size_t>(i)].data.u64, buffer);
            }
        }
    }

    void drain(std::size_t index, Bytes& buffer) {
        ssize_t size = 0;
        while ((size = ::recv(sockets_[index].fd(), buffer.data(), buffer.size(), 0)) > 0) {
            participants_.at(index).receive(ByteView(buffer).first(static_cast<std::size_t>(size)));
        }
    }

    Participants& participants_;
    const int epoll_;
    std::deque<bench::PlainSocket> sockets_;
    std::vector<sockaddr_in> addresses_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The baseline: each note as a plain datagram to every participant, from this thread.
void plainUDPFanOut(benchmark::State& state) {
    Participants participants(static_cast<std::size_t>(state.range(0)));
    PlainReceivers receivers(participants);
    const bench::PlainSocket sender;
    sendBatches(state, participants, [&](std::uint32_t first) {
        for (std::uint32_t index = first; index < first + batch; ++index) {
            const Bytes note = bench::numberedNote(index);
            for (const sockaddr_in& to : receivers.addresses()) {
                ::sendto(sender.fd(), note.data(), note.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
            }
        }
    });
}

BENCHMARK(sessionFanOut)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(batches)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly()
    ->UseRealTime();
BENCHMARK(plainUDPFanOut)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(batches)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly()
    ->UseRealTime();

std::string fullName(const std::string& name, const char* participants) {
    return name + "/" + participants + "/iterations:" + std::to_string(batches) +
           "/repeats:" + std::to_string(repetitions) + "/real_time";
}

} // namespace
} // namespace velloway

int main(int argc, char** argv) {
    using namespace velloway;
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter::Table table{"items_per_second", "k notes/s", 1e-3, "plain UDP", {}};
    for (const char* count : {"1", "8"}) {
        table.rows.push_back({std::string("to ") + count, fullName("sessionFanOut", count),
                              fullName("plainUDPFanOut", count)});
    }
    bench::RatioReporter reporter(std::move(table));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
