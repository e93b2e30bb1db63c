// The configured peers: resolution, this session's invitations, resends, give-up and
// back-off, answers to our invitations, and the operations that change or retry peers.

#include "SessionFixture.h"
#include "helpers/CaseName.h"

namespace velloway {
namespace {

using Link = RTPSession::PeerLink;

// Base for the tests with a configured peer, and also for RTPSessionSetPeers below. Links start
// idle: a tick asks the resolver, and the resolver's answer sends the first invitation.
class RTPSessionLinks : public test::SessionFixture {
protected:
    // The peer's control address. Its data address is the same host one port up, written as
    // mac.withPort(5005) in the tests.
    const SocketAddress mac = address("192.168.1.20");

    // One peer given by address, resolved to `mac`.
    void startWithMac() {
        // The resolver is keyed by the target's description, here "ip:port", so this text has to
        // agree with the target on the next line.
        resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
        start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    }
};

// Follows one attempt through all its states: Resolving, Inviting{false} while waiting for the
// control answer, Inviting{true} while waiting for the data answer, then Connected.
TEST_F(RTPSessionLinks, InvitesOnBothPortsAndConnects) {
    startWithMac();
    EXPECT_TRUE(transport->sent.empty()) << "nothing before the first tick";
    session->tick();
    // The fake resolver holds each question until answerAll(), which makes the Resolving state
    // visible between the two calls.
    EXPECT_EQ(link().state, Link::State{Link::Resolving{}});
    EXPECT_EQ(changes, 1);
    resolver->answerAll();
    // The answer itself sends the invitation; no further tick is needed.
    EXPECT_EQ(link().state, Link::State{Link::Inviting{false}});
    const auto first = transport->commands<C::Invitation>();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, (C::Invitation{link().token, ourSSRC, "Stage"}));
    EXPECT_EQ(first[0].second.to, mac);
    EXPECT_FALSE(first[0].second.data);

    // The Accept must repeat the link's token. It makes the session send the second invitation at
    // once, to the next port up and through the data socket.
    receive(C{C::Accept{link().token, 0xBEEF, "Mac"}}, mac, false);
    EXPECT_EQ(link().state, Link::State{Link::Inviting{true}});
    const auto second = transport->commands<C::Invitation>();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].second.to, mac.withPort(5005));
    EXPECT_TRUE(second[1].second.data);
    EXPECT_TRUE(logs.empty());

    transport->sent.clear();
    receive(C{C::Accept{link().token, 0xBEEF, "Mac"}}, mac.withPort(5005), true);
    EXPECT_EQ(link().state, Link::State{Link::Connected{0xBEEF}});
    EXPECT_EQ(logs, std::vector<std::string>{"Connected to \u201CMac\u201D (192.168.1.20)"});
    // As the inviting side, this session starts clock synchronisation as soon as the data port is
    // accepted: one Sync with count 0, sent to the data port and counted in syncsSent.
    const auto syncs = transport->commands<C::Sync>();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].first.count, 0);
    EXPECT_EQ(syncs[0].second.to, mac.withPort(5005));
    const auto& participant = session->participants().at(0xBEEF);
    EXPECT_TRUE(participant.weInvited);
    EXPECT_TRUE(participant.dataReady);
    EXPECT_EQ(participant.syncsSent, 1);
}

TEST_F(RTPSessionLinks, UnansweredInvitationResendsGivesUpAndBacksOff) {
    startWithMac();
    std::vector<double> sentAt;
    std::vector<double> failedAt;
    std::vector<double> retryDelays;
    // Records each failure as it is reported. lastError is checked as well, so that a link which
    // is merely waiting without having failed isn't recorded.
    session->onChange = [&] {
        if (const auto* waiting = std::get_if<Link::Waiting>(&link().state);
            waiting && link().lastError) {
            failedAt.push_back(clock.now);
            retryDelays.push_back(waiting->retryAt - clock.now);
        }
    };
    session->tick();
    resolver->answerAll();
    // The limit of 120 simulated seconds keeps a link that never fails from looping forever. Five
    // attempts of 10.25 s plus the pauses 2, 5, 10 and 15 take about 83 s. Steps of 0.25 are exact
    // in binary, so the times below can be compared with ==.
    for (int step = 0; step < 4 * 120; ++step) {
        transport->sent.clear();
        clock.now += 0.25;
        session->tick();
        // Every new attempt resolves the name again, so without this the link would stay in
        // Resolving after its first pause.
        resolver->answerAll();
        // Adds the current time once per invitation sent in this step; sent was cleared at the top
        // of the loop, so none is counted twice.
        sentAt.insert(sentAt.end(), transport->commands<C::Invitation>().size(), clock.now);
        if (failedAt.size() == 5) {
            break;
        }
    }
    ASSERT_EQ(failedAt.size(), 5u);
    // The pause grows with each failure in a row and stays at 15 s from the fourth on.
    EXPECT_EQ(retryDelays, (std::vector<double>{2, 5, 10, 15, 15}));
    EXPECT_EQ(failedAt[0], 100 + 10.25) << "fails at the first tick more than 10 s on";
    // Resent once a second in between: at 101, 102 ... 110 after the first at 100.
    const auto resends =
        std::count_if(sentAt.begin(), sentAt.end(), [&](double t) { return t <= failedAt[0]; });
    // The invitation sent at 100 went out before the loop and isn't in sentAt, which leaves the
    // ten from 101 to 110.
    EXPECT_EQ(resends, 10);
    // Five failures give one line: the same error isn't logged again while the link keeps failing.
    EXPECT_EQ(logs, std::vector<std::string>{"No answer from 192.168.1.20:5004"});
    EXPECT_EQ(link().failures, 5);
}

TEST_F(RTPSessionLinks, UnansweredDataInvitationResendsToTheDataPortAndGivesUp) {
    startWithMac();
    session->tick();
    resolver->answerAll();
    clock.now += 3; // the control answer comes late: the data phase has its own 10 s
    receive(C{C::Accept{link().token, 0xBEEF, "Mac"}}, mac, false);
    const double dataPhaseStarted = clock.now;
    transport->sent.clear();
    // The second condition ends the loop after 20 s even if the link never gives up, so a fault
    // shows as a failed check and not as a hang.
    while (!link().lastError && clock.now < dataPhaseStarted + 20) {
        clock.now += 0.25;
        session->tick();
    }
    // The control invitation went out at 100 and was accepted at 103, so the link gives up at
    // 113.25. Had the limit still run from the first invitation, it would have been 110.25.
    EXPECT_EQ(clock.now, dataPhaseStarted + 10.25) << "fails at the first tick more than 10 s on";
    const auto resends = transport->commands<C::Invitation>();
    ASSERT_EQ(resends.size(), 10u) << "once a second after the first";
    for (const auto& [invitation, datagram] : resends) {
        EXPECT_EQ(datagram.to, mac.withPort(5005)) << "at " << datagram.at;
        EXPECT_TRUE(datagram.data) << "at " << datagram.at;
    }
    // The text names the configured target with its control port, even though it was the data port
    // that stayed silent.
    EXPECT_EQ(logs, std::vector<std::string>{"No answer from 192.168.1.20:5004"});
    EXPECT_TRUE(std::holds_alternative<Link::Waiting>(link().state));
}

// One way for a first attempt to fail. With an empty resolvedIP the attempt ends at the resolver
// and reject isn't looked at; otherwise the peer answers the control invitation with a Reject or a
// Bye.
struct FailureCase {
    std::string name;
    PeerTarget target;
    std::string resolvedIP; // empty: the resolver finds nothing
    bool reject;            // else a bye with the token
    std::string expectedLog;
};

class RTPSessionFailures : public test::SessionFixture,
                           public testing::WithParamInterface<FailureCase> {};

TEST_P(RTPSessionFailures, FailsWithTheTextAndBacksOff) {
    const auto& row = GetParam();
    if (!row.resolvedIP.empty()) {
        // Using description() as the key works for DNS-SD names and addresses alike.
        resolver->addresses.insert_or_assign(row.target.description(), address(row.resolvedIP));
    }
    start({peer("Peer", row.target)});
    resolveAndInvite();
    if (!row.resolvedIP.empty()) {
        // Each attempt has its own token, so it can only be read after the invitation has gone
        // out.
        const std::uint32_t token = link().token;
        if (row.reject) {
            receive(C{C::Reject{token, 0xBEEF}}, address(row.resolvedIP), false);
        } else {
            receive(C{C::Bye{token, 0xBEEF}}, address(row.resolvedIP), false);
        }
    }
    EXPECT_EQ(logs, std::vector<std::string>{row.expectedLog});
    // Whatever the cause, a first failure waits 2 seconds, and the logged text is also what
    // lastError keeps.
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now + 2}});
    EXPECT_EQ(link().lastError, row.expectedLog);
}

// The text shows what is known at that point: a DNS-SD peer that was found is named with its
// resolved address and port, one that wasn't by its name alone. A target given by address appears
// as "host:port".
INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionFailures,
    testing::Values(FailureCase{"declined", PeerTarget::address("192.168.1.20", 5004),
                                "192.168.1.20", true, "192.168.1.20:5004 declined the connection"},
                    FailureCase{"declined by name", PeerTarget::bonjour("Studio"), "192.168.1.20",
                                true,
                                "\u201CStudio\u201D (192.168.1.20:5004) declined the connection"},
                    FailureCase{"bye while inviting", PeerTarget::address("192.168.1.20", 5004),
                                "192.168.1.20", false, "192.168.1.20:5004 ended the session"},
                    FailureCase{"name not found", PeerTarget::bonjour("Studio"), "", false,
                                "Can't find \u201CStudio\u201D on the network"},
                    FailureCase{"host not found", PeerTarget::address("nowhere.local", 5004), "",
                                false, "Can't find \u201Cnowhere.local:5004\u201D on the network"}),
    test::ByCaseName{});

TEST_F(RTPSessionLinks, AnswersWithAnotherTokenOrOnTheWrongSocketAreIgnored) {
    startWithMac();
    resolveAndInvite();
    const std::uint32_t token = link().token;
    // An answer counts only with the current token and on the socket of the current phase. The
    // first two fail on the token, the third on the socket, and the link stays in the control
    // phase.
    receive(C{C::Accept{token + 1, 0xBEEF, "Mac"}}, mac, false);
    receive(C{C::Reject{token + 1, 0xBEEF}}, mac, false);
    receive(C{C::Accept{token, 0xBEEF, "Mac"}}, mac.withPort(5005), true); // data before control
    EXPECT_EQ(link().state, Link::State{Link::Inviting{false}});
    receive(C{C::Accept{token, 0xBEEF, "Mac"}}, mac, false);
    // A control Accept can arrive twice. The repeat must not pass for the data-port answer, or the
    // link would be connected before the data port has replied.
    receive(C{C::Accept{token, 0xBEEF, "Mac"}}, mac, false); // repeated control accept
    EXPECT_EQ(link().state, Link::State{Link::Inviting{true}});
    EXPECT_TRUE(logs.empty());
}

TEST_F(RTPSessionLinks, NewAttemptsUseNewTokens) {
    startWithMac();
    resolveAndInvite();
    const std::uint32_t first = link().token;
    receive(C{C::Reject{first, 0xBEEF}}, mac, false);
    // Two seconds is the pause after the first failure, so the next attempt starts exactly here.
    advance(2);
    resolver->answerAll();
    EXPECT_EQ(link().state, Link::State{Link::Inviting{false}});
    // A late answer to the first attempt then fails the token check and can't affect the second
    // one.
    EXPECT_NE(link().token, first);
}

// interrupt runs between the question to the resolver and its answer. The answer then belongs to
// an attempt that is already over and must be ignored.
struct StaleCase {
    std::string name;
    std::function<void(test::SessionFixture&, RTPSession&)> interrupt;
};

class RTPSessionStaleResolution : public test::SessionFixture,
                                  public testing::WithParamInterface<StaleCase> {};

TEST_P(RTPSessionStaleResolution, LateAnswerChangesNothing) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", address("192.168.1.20"));
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    session->tick();
    ASSERT_EQ(resolver->pending.size(), 1u);
    // The completion is taken out of the resolver so that the test can call it by hand after the
    // interruption.
    auto late = std::move(resolver->pending[0]);
    resolver->pending.clear();
    GetParam().interrupt(*this, *session);
    // Collects the states of all links instead of calling link(), because setPeers({}) leaves none
    // to look at.
    const auto states = [this] {
        std::vector<Link::State> all;
        for (const auto& each : session->links()) {
            all.push_back(each->state);
        }
        return all;
    };
    // Taken after the interruption, so the comparison shows only what the late answer does.
    const auto before = states();
    transport->sent.clear();
    late.completion(address("192.168.1.20"));
    late.completion(address("192.168.1.20")); // a duplicate answer too
    EXPECT_EQ(states(), before);
    EXPECT_TRUE(transport->commands<C::Invitation>().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionStaleResolution,
    testing::Values(StaleCase{"after reconnect",
                              [](auto&, RTPSession& s) { s.reconnect(s.links()[0]->config.id); }},
                    StaleCase{"after dropAll", [](auto&, RTPSession& s) { s.dropAll(2); }},
                    StaleCase{"after stop", [](auto&, RTPSession& s) { s.stop(); }},
                    StaleCase{"after a newer attempt",
                              [](auto&, RTPSession& s) {
                                  // After the following tick the link is Resolving once more, the
                                  // very state in which an answer is expected. The state alone
                                  // can't tell the old answer from the new one; the generation
                                  // does.
                                  s.reconnect(s.links()[0]->config.id);
                                  s.tick(); // resolving again, with a new generation
                              }},
                    StaleCase{"after the peer was removed",
                              [](auto&, RTPSession& s) { s.setPeers({}); }}),
    test::ByCaseName{});

// The resolver may outlive the session, so a completion that arrives afterwards must not touch the
// destroyed object.
TEST_F(RTPSessionLinks, ResolutionAfterTheSessionIsGoneIsHarmless) {
    startWithMac();
    session->tick();
    auto late = std::move(resolver->pending.at(0));
    session.reset();
    late.completion(mac);
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(RTPSessionLinks, PeerThatAlreadyJoinedIsAdoptedWithoutInvitation) {
    startWithMac();
    joinFrom(mac, 0xBEEF, "Mac");
    // The link got connected by the data-port invitation; make it look for the peer again.
    session->dropAll(0);
    joinFrom(mac, 0xCAFE, "Mac");
    // A retry time of 0 lies in the past, so the next tick starts an attempt.
    link().state = Link::Waiting{0};
    transport->sent.clear();
    resolveAndInvite();
    // Once the address is known, the link finds a participant already joined from there and takes
    // it over. An invitation would open a second handshake with the same remote.
    EXPECT_EQ(link().state, Link::State{Link::Connected{0xCAFE}});
    EXPECT_TRUE(transport->commands<C::Invitation>().empty());
}

TEST_F(RTPSessionLinks, ConnectedLinkWhoseParticipantVanishedRetriesAtOnce) {
    startWithMac();
    resolveAndInvite();
    // The state is forced so that the link points to an SSRC without a participant. The tick has
    // to notice this, or the link would count as connected for good.
    link().state = Link::Connected{0x5555}; // no such participant
    session->tick();
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now}});
}

class RTPSessionSetPeers : public RTPSessionLinks {
protected:
    // Connects `peerConfig` by this session's invitation from `remote`.
    void connectByInvitation(std::uint32_t ssrc) {
        resolveAndInvite();
        acceptInvitation(link(), mac, ssrc, "Mac");
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // with a link that isn't connected.
        ASSERT_EQ(link().state, Link::State{Link::Connected{ssrc}});
        // Cleared so that the tests see only the traffic and log lines caused by setPeers().
        transport->sent.clear();
        logs.clear();
    }
};

TEST_F(RTPSessionSetPeers, NewDisplayNameKeepsTheConnection) {
    startWithMac();
    connectByInvitation(0xBEEF);
    PeerConfig renamed = link().config;
    renamed.name = "Mac Studio";
    // Compares the link's address, not just its contents: the peer is recognised by its id and the
    // existing link is kept, not built anew.
    const auto* before = &link();
    session->setPeers({renamed});
    EXPECT_EQ(&link(), before);
    EXPECT_EQ(link().config.name, "Mac Studio");
    EXPECT_EQ(link().state, Link::State{Link::Connected{0xBEEF}});
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(RTPSessionSetPeers, NewTargetDropsTheOldConnectionAndInvitesTheNewOne) {
    startWithMac();
    connectByInvitation(0xBEEF);
    PeerConfig moved = link().config;
    // The id stays the same and only the target changes. This is enough to end the connection,
    // since it leads to the old address.
    moved.target = PeerTarget::address("192.168.1.21", 5004);
    resolver->addresses.insert_or_assign("192.168.1.21:5004", address("192.168.1.21"));
    session->setPeers({moved});
    EXPECT_EQ(transport->commands<C::Bye>().size(), 1u);
    EXPECT_EQ(logs, std::vector<std::string>{"Disconnected from Mac"});
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    resolveAndInvite();
    EXPECT_EQ(transport->commands<C::Invitation>().at(0).second.to, address("192.168.1.21"));
}

TEST_F(RTPSessionSetPeers, RemovedPeerIsDroppedButAnIncomingParticipantStays) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004)),
           peer("Pi", PeerTarget::address("192.168.1.30", 5004))});
    // The resolver has no entry for Pi, so link 1 fails and waits. Pi's own invitation still
    // connects it afterwards, as its address is numeric.
    resolveAndInvite();
    acceptInvitation(link(0), mac, 0xBEEF, "Mac");
    joinFrom(address("192.168.1.30"), 0x3333, "Pi"); // connects link 1 by its own invitation
    ASSERT_EQ(link(1).state, Link::State{Link::Connected{0x3333}});
    transport->sent.clear();
    session->setPeers({});
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    // Mac was invited by this session and goes with its peer entry, which accounts for the single
    // bye. Pi joined by itself, so it stays although its link is gone.
    EXPECT_TRUE(session->participants().contains(0x3333));
    EXPECT_EQ(transport->commands<C::Bye>().size(), 1u);
    EXPECT_TRUE(session->links().empty());
}

TEST_F(RTPSessionLinks, RetryAllNowOnlyMovesWaitingLinks) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004)),
           peer("Gone", PeerTarget::bonjour("Gone"))});
    resolveAndInvite(); // Mac inviting, Gone failed and waiting 2 s
    ASSERT_EQ(link(1).failures, 1);
    session->retryAllNow();
    EXPECT_EQ(link(0).state, Link::State{Link::Inviting{false}});
    // The retry time moves to now and the failure count to 0, so a further failure starts again
    // with the 2-second pause. The link that is already inviting keeps its attempt.
    EXPECT_EQ(link(1).state, Link::State{Link::Waiting{clock.now}});
    EXPECT_EQ(link(1).failures, 0);
}

TEST_F(RTPSessionLinks, ReconnectDropsAndInvitesAgainAtOnce) {
    startWithMac();
    resolveAndInvite();
    acceptInvitation(link(), mac, 0xBEEF, "Mac");
    transport->sent.clear();
    session->reconnect(link().config.id);
    EXPECT_EQ(transport->commands<C::Bye>().size(), 1u);
    // The link only becomes due now; the new attempt itself starts with the next tick.
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now}});
    EXPECT_FALSE(link().lastError.has_value());
    session->reconnect(UUID::random()); // unknown peer: nothing
    resolveAndInvite();
    EXPECT_EQ(link().state, Link::State{Link::Inviting{false}});
}

TEST_F(RTPSessionLinks, DropAllSaysGoodbyeAndWaits) {
    startWithMac();
    resolveAndInvite();
    acceptInvitation(link(), mac, 0xBEEF, "Mac");
    joinFrom(address("192.168.1.30"), 0x3333, "Pi");
    transport->sent.clear();
    // Pi has no configured peer but gets a bye too, because every participant is dropped. The
    // argument is the pause before the links try again.
    session->dropAll(2);
    EXPECT_EQ(transport->commands<C::Bye>().size(), 2u);
    EXPECT_TRUE(session->participants().empty());
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now + 2}});
    // 1.75 s is still short of the pause; the next 0.25 s reaches exactly 2 s, and that is when
    // the link becomes due.
    advance(1.75);
    EXPECT_TRUE(transport->commands<C::Invitation>().empty());
    advance(0.25);
    resolver->answerAll();
    EXPECT_EQ(transport->commands<C::Invitation>().size(), 1u);
}

TEST_F(RTPSessionLinks, StopSaysGoodbyeAndStopsForGood) {
    startWithMac();
    resolveAndInvite();
    acceptInvitation(link(), mac, 0xBEEF, "Mac");
    joinFrom(address("192.168.1.30"), 0x3333, "Pi");
    transport->sent.clear();
    session->stop();
    const auto byes = transport->commands<C::Bye>();
    ASSERT_EQ(byes.size(), 2u);
    // A retry time of 0 would make the link due at once in a running session. That the 30 seconds
    // below start nothing is therefore down to stop(), not to the waiting time.
    EXPECT_EQ(link().state, Link::State{Link::Waiting{0}});
    transport->sent.clear();
    advance(30);
    receive(C{C::Invitation{1, 0x4444, "Late"}}, mac, false);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(resolver->pending.empty());
}

TEST_F(RTPSessionLinks, WithoutTransportAnAttemptEndsAsUnanswered) {
    startWithMac();
    // The invitation can't go out, but the link still enters Inviting and its 10 s limit still
    // runs, so it fails with the usual text and doesn't get stuck.
    transport.reset();
    resolveAndInvite();
    EXPECT_EQ(link().state, Link::State{Link::Inviting{false}});
    advance(10.25);
    EXPECT_EQ(logs, std::vector<std::string>{"No answer from 192.168.1.20:5004"});
}

} // namespace
} // namespace velloway
