// Invitations from other endpoints: join policy, peer matching, the two-port handshake,
// byes and the removal of participants.

#include "SessionFixture.h"
#include "helpers/CaseName.h"
#include "helpers/Hex.h"

namespace velloway {
namespace {

using test::SessionFixture;
using Link = RTPSession::PeerLink;

// One row sets up the session (policy, peers), describes a single invitation (fromIP to
// remoteName) and names the expected outcome. onData picks the socket on which the invitation
// arrives and isn't derived from fromPort, so a new row has to keep the two consistent, as the
// rows with port 5005 and onData true do.
struct AdmissionCase {
    std::string name;
    JoinPolicy policy;
    std::vector<PeerTarget> peers;
    std::string fromIP;
    std::uint16_t fromPort;
    bool onData;
    std::string remoteName;
    bool admitted;
};

class RTPSessionAdmission : public SessionFixture,
                            public testing::WithParamInterface<AdmissionCase> {};

TEST_P(RTPSessionAdmission, AcceptsOrTurnsAway) {
    const auto& row = GetParam();
    std::vector<PeerConfig> peers;
    for (const auto& target : row.peers) {
        // Every peer gets the display name "Peer", which no row uses as remoteName, so a row can
        // only be admitted through its target, not through the display name.
        peers.push_back(peer("Peer", target));
    }
    start(peers, row.policy);
    const auto from = address(row.fromIP, row.fromPort);
    receive(C{C::Invitation{0x1234, 0xBEEF, row.remoteName}}, from, row.onData);

    // Accepted or not, an invitation gets exactly one datagram back. This has to be an ASSERT
    // because the next line indexes sent[0].
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& answer = transport->sent[0];
    EXPECT_EQ(answer.to, from);
    // The answer leaves through the socket that received the invitation, so a data-port invitation
    // is never answered from the control port.
    EXPECT_EQ(answer.data, row.onData);
    if (row.admitted) {
        EXPECT_EQ(answer.command(), (C{C::Accept{0x1234, ourSSRC, "Stage"}}));
        // The sender's SSRC is the key in participants(). An accepted control invitation already
        // creates the entry, before anything has arrived on the data port.
        EXPECT_TRUE(session->participants().contains(0xBEEF));
    } else {
        EXPECT_EQ(answer.command(), (C{C::Reject{0x1234, ourSSRC}}));
        EXPECT_TRUE(session->participants().empty());
        const std::vector<std::string> expectedLog =
            row.onData ? std::vector<std::string>{}
                       : std::vector<std::string>{"Turned away \u201C" + row.remoteName +
                                                  "\u201D (" + row.fromIP + ")"};
        EXPECT_EQ(logs, expectedLog);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionAdmission,
    testing::Values(
        AdmissionCase{"anyone", JoinPolicy::anyone, {}, "192.168.1.30", 5004, false, "Mac", true},
        AdmissionCase{"no one", JoinPolicy::noOne, {}, "192.168.1.30", 5004, false, "Mac", false},
        AdmissionCase{"no one on the data port",
                      JoinPolicy::noOne,
                      {},
                      "192.168.1.30",
                      5005,
                      true,
                      "Mac",
                      false},
        AdmissionCase{"listed by DNS-SD name from anywhere",
                      JoinPolicy::listedPeers,
                      {PeerTarget::bonjour("Studio")},
                      "10.9.9.9",
                      6000,
                      false,
                      "Studio",
                      true},
        AdmissionCase{"DNS-SD name compared exactly",
                      JoinPolicy::listedPeers,
                      {PeerTarget::bonjour("Studio")},
                      "10.9.9.9",
                      6000,
                      false,
                      "studio",
                      false},
        AdmissionCase{"listed by numeric address",
                      JoinPolicy::listedPeers,
                      {PeerTarget::address("192.168.1.20", 5004)},
                      "192.168.1.20",
                      5004,
                      false,
                      "Mac",
                      true},
        AdmissionCase{"numeric address on another port",
                      JoinPolicy::listedPeers,
                      {PeerTarget::address("192.168.1.20", 5004)},
                      "192.168.1.20",
                      5006,
                      false,
                      "Mac",
                      false},
        AdmissionCase{"data port matched against the control port",
                      JoinPolicy::listedPeers,
                      {PeerTarget::address("192.168.1.20", 5004)},
                      "192.168.1.20",
                      5005,
                      true,
                      "Mac",
                      true},
        AdmissionCase{"IPv6 peer without scope matches a scoped sender",
                      JoinPolicy::listedPeers,
                      {PeerTarget::address("fe80::20", 5004)},
                      "fe80::20%lo",
                      5004,
                      false,
                      "Mac",
                      true},
        AdmissionCase{"host name is not matched before it is resolved",
                      JoinPolicy::listedPeers,
                      {PeerTarget::address("studio-mac.local", 5004)},
                      "192.168.1.20",
                      5004,
                      false,
                      "Mac",
                      false}),
    test::ByCaseName{});

class RTPSessionInvitations : public SessionFixture {};

// Counterpart to the last row of the table: the same kind of target is admitted once its link has
// an address to compare with.
TEST_F(RTPSessionInvitations, HostNamePeerIsMatchedOnceResolved) {
    const auto studio = address("192.168.1.20");
    resolver->addresses["studio-mac.local:5004"] = studio;
    start({peer("Studio", PeerTarget::address("studio-mac.local", 5004))}, JoinPolicy::listedPeers);
    resolveAndInvite();
    // Removes this session's own invitation to the peer, so that at(0) below is the answer to the
    // incoming one.
    transport->sent.clear();
    receive(C{C::Invitation{5, 0xBEEF, "Mac"}}, studio, false);
    EXPECT_EQ(transport->sent.at(0).command(), (C{C::Accept{5, ourSSRC, "Stage"}}));
}

// An invitation carrying our own SSRC appears to come from this very session. It is dropped
// without even a Reject, unlike one refused by policy.
TEST_F(RTPSessionInvitations, InvitationWithOurOwnSSRCIsNotAnswered) {
    start();
    receive(C{C::Invitation{5, ourSSRC, "Stage"}}, address("192.168.1.20"), false);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(session->participants().empty());
}

// The control invitation creates a half-open participant, and the data invitation with the same
// SSRC completes it. Only that second step is logged, reported in participantStatuses() and
// signalled as a change.
TEST_F(RTPSessionInvitations, TwoPortHandshakeConnectsOnceAndLogsOnce) {
    start();
    const auto mac = address("192.168.1.20");
    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac, false);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(session->participants().at(0xBEEF).dataReady);
    EXPECT_TRUE(session->participantStatuses().empty()) << "half-open is not reported";

    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac.withPort(5005), true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logs, std::vector<std::string>{"\u201CMac\u201D connected (192.168.1.20)"});
    // commands() pairs each command with the datagram that carried it, so first is the Accept and
    // second tells where and through which socket it went.
    const auto accepts = transport->commands<C::Accept>();
    ASSERT_EQ(accepts.size(), 2u);
    EXPECT_FALSE(accepts[0].second.data);
    EXPECT_TRUE(accepts[1].second.data);
    EXPECT_EQ(accepts[1].second.to, mac.withPort(5005));

    const auto& participant = session->participants().at(0xBEEF);
    EXPECT_TRUE(participant.dataReady);
    // The remote started this handshake, so weInvited stays false. The flag matters later:
    // removing a configured peer drops only a participant that this session invited.
    EXPECT_FALSE(participant.weInvited);
    EXPECT_EQ(participant.control, mac);

    // A repeated data-port invitation is accepted again, quietly.
    clock.now += 3;
    receive(C{C::Invitation{8, 0xBEEF, "Mac"}}, mac.withPort(5005), true);
    EXPECT_EQ(transport->commands<C::Accept>().size(), 3u);
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_EQ(changes, 1);
    // The stored token moves from 7 to 8, because a later bye to this participant carries the
    // token of its latest invitation. The entry itself is kept, hence no second log line and no
    // further change.
    EXPECT_EQ(session->participants().at(0xBEEF).token, 8u);
    EXPECT_EQ(session->participants().at(0xBEEF).lastHeard, clock.now);
}

// Without a control invitation, the control address has to be worked out from the data address as
// the port below it: 5007 gives 5006. A port other than the usual 5005 shows that it is computed
// and not a fixed default.
TEST_F(RTPSessionInvitations, DataPortInvitationAloneCreatesAParticipant) {
    start();
    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, address("192.168.1.20", 5007), true);
    const auto& participant = session->participants().at(0xBEEF);
    EXPECT_TRUE(participant.dataReady);
    EXPECT_EQ(participant.control, address("192.168.1.20", 5006));
    EXPECT_EQ(participant.data, address("192.168.1.20", 5007));
}

TEST_F(RTPSessionInvitations, DataPortInvitationConnectsTheMatchingPeer) {
    const auto mac = address("192.168.1.20");
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    // The error and failure count are planted so that the checks below prove a reset; a fresh link
    // would have passed them anyway.
    link().lastError = "No answer from 192.168.1.20:5004";
    link().failures = 3;
    joinFrom(mac, 0xBEEF, "Mac");
    // The link becomes Connected although this session never ticked, resolved or invited: the
    // remote's own invitation, matched by address, is enough.
    EXPECT_EQ(link().state, Link::State{Link::Connected{0xBEEF}});
    EXPECT_EQ(link().address, mac);
    EXPECT_EQ(link().failures, 0);
    EXPECT_FALSE(link().lastError.has_value());
    EXPECT_EQ(session->participantStatuses().at(0).peerID, link().config.id);
}

// A new SSRC from an address already in use is taken as the same machine after a restart. The old
// entry would otherwise linger next to the new one. No bye is sent for it, since that address now
// belongs to the new session.
TEST_F(RTPSessionInvitations, RestartedRemoteReplacesItsOldParticipantWithoutBye) {
    start();
    const auto mac = address("192.168.1.20");
    joinFrom(mac, 0xBEEF, "Mac");
    transport->sent.clear();
    // Only the control port is invited here, so 0xCAFE stays half-open and adds no "connected"
    // line to the log.
    receive(C{C::Invitation{9, 0xCAFE, "Mac"}}, mac, false);
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    EXPECT_TRUE(session->participants().contains(0xCAFE));
    EXPECT_TRUE(transport->commands<C::Bye>().empty());
    EXPECT_EQ(logs.size(), 1u) << "only the first connection was logged";
}

// A bye is not answered with a bye. The link it belonged to keeps the text as lastError and waits
// 1 second, shorter than the 2 seconds after a first failed invitation.
TEST_F(RTPSessionInvitations, ByeFromParticipantEndsItAndTheLinkRetriesSoon) {
    const auto mac = address("192.168.1.20");
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    joinFrom(mac, 0xBEEF, "Mac");
    transport->sent.clear();
    receive(C{C::Bye{77, 0xBEEF}}, mac, false);
    EXPECT_TRUE(session->participants().empty());
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_EQ(logs.back(), "Mac ended the session");
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now + 1}});
    EXPECT_EQ(link().lastError, "Mac ended the session");
}

// SSRC and token are both right here, but the sender's host must match the participant's too
// before a bye counts.
TEST_F(RTPSessionInvitations, ByeFromAnotherHostIsIgnored) {
    start();
    joinFrom(address("192.168.1.20"), 0xBEEF, "Mac");
    receive(C{C::Bye{77, 0xBEEF}}, address("192.168.1.66"), false);
    EXPECT_TRUE(session->participants().contains(0xBEEF));
}

TEST_F(RTPSessionInvitations, InvitationFromAnotherHostCannotTakeOverAParticipant) {
    start();
    const auto mac = address("192.168.1.20");
    const auto other = address("192.168.1.66");
    joinFrom(mac, 0xBEEF, "Mac");
    // Both sockets are tried, since an invitation on either could overwrite one of the stored
    // addresses. This session admits unlisted senders, so the Reject comes from the SSRC being
    // held by another host, not from the policy.
    for (const bool onData : {false, true}) {
        const auto from = onData ? other.withPort(5005) : other;
        receive(C{C::Invitation{99, 0xBEEF, "Mac"}}, from, onData);
        EXPECT_EQ(transport->sent.back().command(), (C{C::Reject{99, ourSSRC}}));
        EXPECT_EQ(transport->sent.back().to, from);
    }
    const auto& remote = session->participants().at(0xBEEF);
    EXPECT_EQ(remote.control, mac);
    EXPECT_EQ(remote.data, mac.withPort(5005));
    // 77 is the token from joinFrom. Had the refused invitation been stored, it would now be 99,
    // and the bye below would carry a token that fits.
    EXPECT_EQ(remote.token, 77u);
    receive(C{C::Bye{99, 0xBEEF}}, other, false);
    EXPECT_TRUE(session->participants().contains(0xBEEF));
}

TEST_F(RTPSessionInvitations, InvitationsBeyondTheParticipantCapAreTurnedAway) {
    start();
    const auto from = [](std::size_t index) {
        return address("10.0." + std::to_string(index / 200) + "." +
                       std::to_string(index % 200 + 1));
    };
    for (std::size_t i = 0; i < RTPSession::maxParticipants; ++i) {
        // Inviting on the control port alone is enough to fill the session, because half-open
        // participants count towards the cap.
        receive(C{C::Invitation{1, static_cast<std::uint32_t>(0x1000 + i), "Rack"}}, from(i),
                false);
    }
    ASSERT_EQ(session->participants().size(), RTPSession::maxParticipants);
    receive(C{C::Invitation{2, 0x9999, "One too many"}}, from(RTPSession::maxParticipants), false);
    EXPECT_EQ(transport->sent.back().command(), (C{C::Reject{2, ourSSRC}}));
    EXPECT_FALSE(session->participants().contains(0x9999));
    // SSRC 0x1000 already has its place from the loop, so the cap, which only stops new entries,
    // must not block its data-port step.
    receive(C{C::Invitation{3, 0x1000, "Rack"}}, from(0).withPort(5005), true);
    EXPECT_EQ(transport->sent.back().command(), (C{C::Accept{3, ourSSRC, "Stage"}}))
        << "a participant already in finishes joining";
}

// The session remembers only the last sender it turned away. Token 5 is logged, 6 is a silent
// repeat, 7 logs Pi and thereby makes 8 worth logging again. Admitting token 9 clears the memory,
// so 10 is logged although no other sender was refused in between. Five refusals give four lines.
TEST_F(RTPSessionInvitations, TurnedAwaySenderIsLoggedOnceUntilAnotherOneOrAdmitted) {
    start({}, JoinPolicy::noOne);
    const auto mac = address("192.168.1.20");
    const auto pi = address("192.168.1.30");
    receive(C{C::Invitation{5, 0xBEEF, "Mac"}}, mac, false);
    receive(C{C::Invitation{6, 0xBEEF, "Mac"}}, mac, false); // retried after a back-off
    receive(C{C::Invitation{7, 0x3333, "Pi"}}, pi, false);
    receive(C{C::Invitation{8, 0xBEEF, "Mac"}}, mac, false);
    session->setPolicy(JoinPolicy::anyone);
    receive(C{C::Invitation{9, 0xBEEF, "Mac"}}, mac, false);
    session->setPolicy(JoinPolicy::noOne);
    receive(C{C::Invitation{10, 0xBEEF, "Mac"}}, mac, false);
    const std::string macLine = "Turned away \u201CMac\u201D (192.168.1.20)";
    EXPECT_EQ(logs, (std::vector<std::string>{macLine, "Turned away \u201CPi\u201D (192.168.1.30)",
                                              macLine, macLine}));
}

TEST_F(RTPSessionInvitations, DisconnectSendsByeToTheControlAddress) {
    start();
    const auto mac = address("192.168.1.20");
    // The explicit token 4242 shows below that the bye repeats the token of the participant's own
    // invitation and carries our SSRC, not the remote's.
    joinFrom(mac, 0xBEEF, "Mac", 4242);
    transport->sent.clear();
    session->disconnect(0x1111); // unknown: nothing at all
    EXPECT_TRUE(transport->sent.empty());
    // Joining has already counted as a change, so only the difference from here on is checked.
    const int before = changes;
    session->disconnect(0xBEEF);
    const auto byes = transport->commands<C::Bye>();
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].first, (C::Bye{4242, ourSSRC}));
    EXPECT_EQ(byes[0].second.to, mac);
    EXPECT_FALSE(byes[0].second.data);
    EXPECT_EQ(logs.back(), "Disconnected Mac");
    EXPECT_EQ(changes, before + 1);
}

TEST_F(RTPSessionInvitations, DropsWhatItCannotUse) {
    start();
    const auto mac = address("192.168.1.20");
    // After the version only three bytes are left, too few for the 32-bit token, so the command
    // can't be read and no answer is possible.
    session->handle(test::hex("FFFF 'IN' 00000002 000000"), mac, false); // truncated
    // The packet is well formed but is on the wrong socket: MIDI data belongs on the data port,
    // and the control port takes only session commands.
    session->handle(RTPMIDI::packet(test::hex("903C40"), 1, 2, 0xBEEF), mac,
                    false); // data on control
    session->handle(test::hex("0102"), mac.withPort(5005), true);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(logs.empty());

    session->stop();
    // The same invitation is accepted by a running session in the tests above. After stop() it
    // leaves no answer and no participant.
    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac, false);
    session->tick();
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(session->participants().empty());
}

TEST_F(RTPSessionInvitations, WorksOnWithoutTransport) {
    start();
    // The fixture's pointer is null from here on, so the checks can only look at the session.
    // Accepts can't go out, yet the handshake still advances on what comes in.
    transport.reset();
    joinFrom(address("192.168.1.20"), 0xBEEF, "Mac");
    EXPECT_TRUE(session->participants().at(0xBEEF).dataReady);
    EXPECT_EQ(logs.size(), 1u);
}

} // namespace
} // namespace velloway
