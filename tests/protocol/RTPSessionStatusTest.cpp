// What the session core reports of its peers and participants.

#include "SessionFixture.h"

namespace velloway {
namespace {

using Link = RTPSession::PeerLink;

class RTPSessionStatus : public test::SessionFixture {
protected:
    const SocketAddress mac = address("192.168.1.20");

    PeerStatus onlyPeer() {
        const auto statuses = session->peerStatuses();
        EXPECT_EQ(statuses.size(), 1u);
        return statuses.at(0);
    }
};

TEST_F(RTPSessionStatus, PeerDetailFollowsTheAttempt) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
    const PeerConfig config = peer("Mac", PeerTarget::address("192.168.1.20", 5004));
    start({config});
    PeerStatus status = onlyPeer();
    EXPECT_EQ(status.id, config.id);
    EXPECT_EQ(status.name, "Mac");
    EXPECT_EQ(status.target, "192.168.1.20:5004");
    EXPECT_EQ(status.detail, "Waiting");
    EXPECT_FALSE(status.retryDate.has_value()) << "retry time 0 has passed";
    EXPECT_FALSE(status.address.has_value());

    session->tick();
    EXPECT_EQ(onlyPeer().detail, "Looking for it on the network\u2026");
    resolver->answerAll();
    status = onlyPeer();
    EXPECT_EQ(status.detail, "Connecting\u2026");
    EXPECT_EQ(status.address, "192.168.1.20:5004");

    receive(C{C::Reject{link().token, 0xBEEF}}, mac, false);
    EXPECT_EQ(onlyPeer().detail, "192.168.1.20:5004 declined the connection");
    advance(2);
    EXPECT_EQ(onlyPeer().detail, "192.168.1.20:5004 declined the connection, trying again\u2026");
    resolver->answerAll();
    EXPECT_EQ(onlyPeer().detail, "192.168.1.20:5004 declined the connection, trying again\u2026");

    acceptInvitation(link(), mac, 0xBEEF, "Mac");
    status = onlyPeer();
    EXPECT_EQ(status.detail, "Connected");
    EXPECT_TRUE(status.connected);
    EXPECT_FALSE(status.latencyMs.has_value()) << "no sync answered yet";
    session->tick(); // sends the first count-0 sync
    const auto t1 = static_cast<std::uint64_t>(clock.now * 10000);
    clock.now += 0.01;
    receive(C{C::Sync{0xBEEF, 1, {t1, 0, 0}}}, mac.withPort(5005), true);
    EXPECT_NEAR(*onlyPeer().latencyMs, 5, 1e-6);
}

TEST_F(RTPSessionStatus, WaitingPeerShowsWhenItIsRetried) {
    start({peer("Studio", PeerTarget::bonjour("Studio"))});
    resolveAndInvite(); // not found: first failure
    advance(2);
    resolver->answerAll(); // second failure: retry in 5 s
    clock.now += 1.8;
    // The retry is 3.2 s after the wall time of the call, however long this thread waited
    // before or after it.
    const auto before = WallClock::now();
    const PeerStatus status = onlyPeer();
    const auto after = WallClock::now();
    EXPECT_EQ(status.detail, "Can't find \u201CStudio\u201D on the network");
    ASSERT_TRUE(status.retryDate.has_value());
    const auto secondsFrom = [&](WallClock::time_point time) {
        return std::chrono::duration<double>(*status.retryDate - time).count();
    };
    const double rounding = 1e-3;
    EXPECT_GE(secondsFrom(before), 3.2 - rounding);
    EXPECT_LE(secondsFrom(after), 3.2 + rounding);
    EXPECT_EQ(status.target, "Studio");
}

TEST_F(RTPSessionStatus, ParticipantsShowDirectionAndTheirPeer) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    resolveAndInvite();
    acceptInvitation(link(), mac, 0xBEEF, "Mac");
    joinFrom(address("192.168.1.30"), 0x3333, "Pi");
    receive(C{C::Invitation{1, 0x4444, "Half"}}, address("192.168.1.40"), false);

    const auto statuses = session->participantStatuses();
    ASSERT_EQ(statuses.size(), 2u) << "half-open participants are not reported";
    EXPECT_EQ(statuses[0].name, "Mac");
    EXPECT_FALSE(statuses[0].incoming);
    EXPECT_EQ(statuses[0].peerID, link().config.id);
    EXPECT_EQ(statuses[0].address, "192.168.1.20:5004");
    EXPECT_EQ(statuses[1].name, "Pi");
    EXPECT_TRUE(statuses[1].incoming);
    EXPECT_FALSE(statuses[1].peerID.has_value());
    EXPECT_EQ(statuses[1].id, 0x3333u);
}

TEST_F(RTPSessionStatus, ParticipantsAreSortedAsAFileBrowserSortsNames) {
    start();
    const std::vector<std::string> names = {"Mac 10", "mac 2", "Mac 1", "Zebra", "apple"};
    std::uint32_t ssrc = 0x100;
    std::uint8_t host = 10;
    for (const auto& name : names) {
        joinFrom(address("10.0.0." + std::to_string(host++)), ssrc++, name);
    }
    std::vector<std::string> order;
    for (const auto& status : session->participantStatuses()) {
        order.push_back(status.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"apple", "Mac 1", "mac 2", "Mac 10", "Zebra"}));
}

TEST_F(RTPSessionStatus, ReportingChangesNothing) {
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    joinFrom(mac, 0xBEEF, "Mac");
    const int changesBefore = changes;
    const auto sentBefore = transport->sent.size();
    session->peerStatuses();
    session->participantStatuses();
    EXPECT_EQ(changes, changesBefore);
    EXPECT_EQ(transport->sent.size(), sentBefore);
}

} // namespace
} // namespace velloway
