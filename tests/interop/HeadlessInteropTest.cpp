// vellowayd, run as a user runs it, against the independent peer: connections in both
// directions, goodbyes from either side, join policies, and a peer that crashes and comes
// back.

#include "helpers/CaseName.h"
#include "interop/HeadlessRunner.h"
#include "interop/InteropFixture.h"

#include <gtest/gtest.h>

namespace velloway::test {
namespace {

// A text one program prints, and how many times it must have printed it.
struct Printed {
    std::string text;
    std::size_t times = 1;
};

class HeadlessInteropTest : public InteropTest {
protected:
    ~HeadlessInteropTest() override { velloway.reset(); }

    void startVelloway(const SessionConfig& session) { velloway.emplace(AppConfig{{session}}); }

    // Velloway's session, and the peer, connected: by the peer's invitation, or by
    // Velloway's to the peer configured at its address.
    void connect(bool vellowayInvites) {
        if (vellowayInvites) {
            startPeer();
            startVelloway(stage(JoinPolicy::anyone, {peerAtItsAddress()}));
            ASSERT_TRUE(velloway->waitFor(connectedTo));
        } else {
            startVelloway(stage());
            startPeer(vellowayPort);
            ASSERT_TRUE(velloway->waitFor(joinedBy));
        }
        ASSERT_TRUE(peer->waitFor("joined Stage"));
    }

    void expectPrinted(const std::vector<Printed>& byVelloway, const std::vector<Printed>& byPeer) {
        for (const auto& printed : byVelloway) {
            EXPECT_TRUE(velloway->waitFor(printed.text, printed.times))
                << "Velloway printed \"" << printed.text << "\" fewer than " << printed.times
                << " times:\n"
                << velloway->output();
        }
        for (const auto& printed : byPeer) {
            EXPECT_TRUE(peer->waitFor(printed.text, printed.times))
                << "the peer printed \"" << printed.text << "\" fewer than " << printed.times
                << " times:\n"
                << peer->output();
        }
    }

    const std::string connectedTo = "Stage: Connected to \u201CPi\u201D (127.0.0.1)";
    const std::string joinedBy = "Stage: \u201CPi\u201D connected (127.0.0.1)";
    std::optional<HeadlessRunner> velloway;
};

TEST_F(HeadlessInteropTest, PeerJoinsARunningSessionAndItsClockSyncIsAnswered) {
    connect(false);
    expectPrinted({{"Stage \u2014 1 connection"}}, {{"synced Stage"}});
}

TEST_F(HeadlessInteropTest, VellowayInvitesThePeerConfiguredByAddress) {
    connect(true);
    expectPrinted({{"Stage \u2014 Connected"}, {"Stage: \u201CPi\u201D latency "}}, {});
}

struct GoodbyeCase {
    std::string name;
    bool vellowayInvites = false;
    bool peerSaysGoodbye = false; // else Velloway stops
    std::vector<Printed> byVelloway;
    std::vector<Printed> byPeer;
};

class HeadlessGoodbye : public HeadlessInteropTest,
                        public testing::WithParamInterface<GoodbyeCase> {};

TEST_P(HeadlessGoodbye, IsHandledByTheOtherSide) {
    connect(GetParam().vellowayInvites);
    if (GetParam().peerSaysGoodbye) {
        peer->sayGoodbye();
    } else {
        velloway->stop();
    }
    expectPrinted(GetParam().byVelloway, GetParam().byPeer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadlessGoodbye,
    testing::Values(
        GoodbyeCase{"peer that joined leaves",
                    false,
                    true,
                    {{"Stage: Pi ended the session"}, {"Stage \u2014 On, waiting for connections"}},
                    {}},
        // A configured peer that leaves is invited again a second later; it is still there.
        GoodbyeCase{"configured peer leaves and is invited again",
                    true,
                    true,
                    {{"Stage: Pi ended the session"},
                     {"Stage: Connected to \u201CPi\u201D (127.0.0.1)", 2}},
                    {{"joined Stage", 2}}},
        GoodbyeCase{"Velloway stops with a peer that joined",
                    false,
                    false,
                    {{"vellowayd: stopped every session"}},
                    {{"left Stage"}}},
        GoodbyeCase{"Velloway stops with a configured peer",
                    true,
                    false,
                    {{"vellowayd: stopped every session"}},
                    {{"left Stage"}}}),
    ByCaseName{});

struct PolicyCase {
    std::string name;
    JoinPolicy policy;
    std::vector<PeerConfig> peers;
    bool admitted = false;
};

class HeadlessJoinPolicy : public HeadlessInteropTest,
                           public testing::WithParamInterface<PolicyCase> {};

// The peer listed by its advertised name is never looked up here (no DNS-SD daemon runs), so
// only its own invitation can connect it.
TEST_P(HeadlessJoinPolicy, DecidesWhetherThePeersInvitationIsAccepted) {
    startVelloway(stage(GetParam().policy, GetParam().peers));
    startPeer(vellowayPort);
    if (GetParam().admitted) {
        EXPECT_TRUE(velloway->waitFor(joinedBy)) << velloway->output();
        EXPECT_TRUE(peer->waitFor("joined Stage")) << peer->output();
    } else {
        EXPECT_TRUE(velloway->waitFor("Stage: Turned away \u201CPi\u201D (127.0.0.1)"))
            << velloway->output();
        EXPECT_FALSE(peer->waitFor("joined", 1, 3)) << peer->output();
        EXPECT_FALSE(velloway->waitFor(joinedBy, 1, 0)) << velloway->output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadlessJoinPolicy,
    testing::Values(PolicyCase{"no one", JoinPolicy::noOne, {}, false},
                    PolicyCase{"no one, even when listed",
                               JoinPolicy::noOne,
                               {{.name = "Pi", .target = PeerTarget::bonjour("Pi")}},
                               false},
                    PolicyCase{"listed peers, another one listed",
                               JoinPolicy::listedPeers,
                               {{.name = "Other", .target = PeerTarget::bonjour("Other")}},
                               false},
                    PolicyCase{"listed peers, listed by its name",
                               JoinPolicy::listedPeers,
                               {{.name = "Pi", .target = PeerTarget::bonjour("Pi")}},
                               true}),
    ByCaseName{});

// The peer's process is killed without a goodbye: Velloway notices the silence, and invites
// the peer again by itself until the restarted peer answers.
struct RestartCase {
    std::string name;
    bool restartBeforeNoticed = false;
};

class HeadlessPeerRestart : public HeadlessInteropTest,
                            public testing::WithParamInterface<RestartCase> {};

TEST_P(HeadlessPeerRestart, VellowayReconnectsByItself) {
    connect(true);
    peer->crash();
    if (GetParam().restartBeforeNoticed) {
        restartPeer();
    }
    // Silence is noticed 35 seconds after the peer was last heard.
    ASSERT_TRUE(velloway->waitFor("Stage: Pi stopped answering", 1, 60)) << velloway->output();
    if (!GetParam().restartBeforeNoticed) {
        // Invitations go unanswered for 10 seconds; the next attempt follows after a pause.
        ASSERT_TRUE(velloway->waitFor("Stage: No answer from ", 1, 30)) << velloway->output();
        restartPeer();
    }
    EXPECT_TRUE(velloway->waitFor(connectedTo, 2, 30)) << velloway->output();
    EXPECT_TRUE(peer->waitFor("joined Stage")) << peer->output();
}

INSTANTIATE_TEST_SUITE_P(Table, HeadlessPeerRestart,
                         testing::Values(RestartCase{"restarted at once", true},
                                         RestartCase{"restarted after Velloway gave up once",
                                                     false}),
                         ByCaseName{});

} // namespace
} // namespace velloway::test
