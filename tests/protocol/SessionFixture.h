#pragma once

#include "helpers/SessionFakes.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPSession.h"

#include <gtest/gtest.h>

namespace velloway::test {

// One session core with a fake clock, a recording transport and a scripted resolver, plus
// helpers that play the remote side.
class SessionFixture : public testing::Test {
protected:
    using C = AppleMIDICommand;
    using Link = RTPSession::PeerLink;
    static constexpr std::uint32_t ourSSRC = 0xAAAA0001;

    void start(std::vector<PeerConfig> peers = {}, JoinPolicy policy = JoinPolicy::anyone) {
        transport->clock = clock.function();
        session = RTPSession::create({.name = "Stage",
                                      .policy = policy,
                                      .peers = std::move(peers),
                                      .transport = transport,
                                      .resolver = resolver,
                                      .ssrc = ourSSRC,
                                      .now = clock.function(),
                                      .random = random.function()});
        session->onLog = [this](const std::string& line) { logs.push_back(line); };
        session->onChange = [this] { ++changes; };
        session->onMIDI = [this](const std::vector<Bytes>& messages) {
            received.insert(received.end(), messages.begin(), messages.end());
        };
    }

    static SocketAddress address(const std::string& ip, std::uint16_t port = 5004) {
        return *SocketAddress::fromIP(ip, port);
    }

    static PeerConfig peer(std::string name, PeerTarget target) {
        return PeerConfig{UUID::random(), std::move(name), std::move(target)};
    }

    void receive(const C& command, const SocketAddress& from, bool data) {
        session->handle(command.encode(), from, data);
    }

    // A remote endpoint's full invitation: control port, then data port.
    void joinFrom(const SocketAddress& control, std::uint32_t ssrc, const std::string& name,
                  std::uint32_t token = 77) {
        receive(C{C::Invitation{token, ssrc, name}}, control, false);
        receive(C{C::Invitation{token, ssrc, name}}, control.withPort(control.port() + 1), true);
    }

    // Runs ticks every 0.25 s for `seconds`.
    void advance(double seconds) {
        const double end = clock.now + seconds;
        while (clock.now + 0.25 <= end + 1e-9) {
            clock.now += 0.25;
            session->tick();
        }
    }

    // Runs the first tick and answers the resolution: the link then invites.
    void resolveAndInvite() {
        session->tick();
        resolver->answerAll();
    }

    // Completes this session's invitation of the link's peer with accepts from `remote`.
    void acceptInvitation(const Link& link, const SocketAddress& remote, std::uint32_t ssrc,
                          const std::string& name) {
        receive(C{C::Accept{link.token, ssrc, name}}, remote, false);
        receive(C{C::Accept{link.token, ssrc, name}}, remote.withPort(remote.port() + 1), true);
    }

    Link& link(std::size_t index = 0) { return *session->links().at(index); }

    FakeClock clock;
    CountingRandom random;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
    std::shared_ptr<RTPSession> session;
    std::vector<std::string> logs;
    std::vector<Bytes> received;
    int changes = 0;
};

} // namespace velloway::test
