#pragma once

#include "protocol/AppleMIDICommand.h"
#include "protocol/PeerResolver.h"
#include "protocol/RTPTransport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Stand-ins for the session core's surroundings: a clock the test moves, a transport that
// records every datagram, and a resolver whose answers the test releases when it wants.
namespace velloway::test {

struct FakeClock {
    double now = 100;
    std::function<double()> function() {
        return [this] { return now; };
    }
};

// Counts up from a start value, so tokens and sequence numbers are known in advance.
struct CountingRandom {
    std::uint32_t next = 1000;
    std::function<std::uint32_t()> function() {
        return [this] { return next++; };
    }
};

struct SentDatagram {
    Bytes bytes;
    SocketAddress to;
    bool data;
    double at = 0; // the transport's clock when it was sent

    std::optional<AppleMIDICommand> command() const { return AppleMIDICommand::decode(bytes); }
};

// Records every datagram; the system takes each one unless `results` says otherwise.
class RecordingTransport : public RTPTransport {
public:
    SendResult send(ByteView datagram, const SocketAddress& to, bool data) override {
        sent.push_back({Bytes(datagram.begin(), datagram.end()), to, data, clock ? clock() : 0});
        if (results.empty()) {
            return SendResult::sent;
        }
        const SendResult result = results.front();
        results.pop_front();
        return result;
    }

    // The decoded session commands sent so far, of one case.
    template <typename Case> std::vector<std::pair<Case, SentDatagram>> commands() const {
        std::vector<std::pair<Case, SentDatagram>> found;
        for (const SentDatagram& datagram : sent) {
            const auto command = datagram.command();
            if (command) {
                if (const auto* c = std::get_if<Case>(&command->command)) {
                    found.emplace_back(*c, datagram);
                }
            }
        }
        return found;
    }

    std::vector<SentDatagram> sent;
    std::deque<SendResult> results; // for the next datagrams, in order
    std::function<double()> clock;  // stamps each datagram when set
};

// Answers resolutions only when the test says so; unknown targets stay pending.
class ScriptedResolver : public PeerResolver {
public:
    void resolve(const PeerTarget& target, Completion completion) override {
        pending.push_back({target, std::move(completion)});
    }

    // Answers every pending request with the address scripted for its target (none when
    // no address is scripted).
    void answerAll() {
        auto requests = std::move(pending);
        pending.clear();
        for (auto& request : requests) {
            const auto found = addresses.find(request.target.description());
            request.completion(found == addresses.end() ? std::nullopt
                                                        : std::optional(found->second));
        }
    }

    struct Request {
        PeerTarget target;
        Completion completion;
    };
    std::vector<Request> pending;
    std::map<std::string, SocketAddress> addresses; // by target description
};

} // namespace velloway::test
