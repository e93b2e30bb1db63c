// The ticks the session core asks its owner for: none while nothing is timed, each at the
// moment its work falls due, and the same schedules as a core ticked on a fixed rhythm.

#include "SessionFixture.h"
#include "helpers/CaseName.h"
#include "helpers/Hex.h"

#include <functional>

namespace velloway {
namespace {

using test::hex;

class RTPSessionTicks : public test::SessionFixture {
protected:
    static constexpr int tickLimit = 10000; // more ticks than this in a test is a busy loop

    void start(std::vector<PeerConfig> peers = {}) {
        SessionFixture::start(std::move(peers));
        session->onTickDue = [this](double at) { asked = at; };
    }

    // Plays the owner for `seconds`: ticks at each time asked for, and answers the lookups
    // started by a tick right after it, as the engine queue's next turn does.
    void runAskedTicks(double seconds) {
        const double end = clock.now + seconds;
        while (asked && *asked <= end && ticks < tickLimit) {
            clock.now = std::max(clock.now, *asked);
            asked.reset();
            session->tick();
            ++ticks;
            resolver->answerAll();
            if (asked) {
                ASSERT_GT(*asked, clock.now) << "a tick left work due that it did not do";
            }
        }
        ASSERT_LT(ticks, tickLimit);
        clock.now = end;
    }

    // When each invitation to the control port was sent, relative to `start`.
    std::vector<double> invitationOffsets(double start) const {
        std::vector<double> offsets;
        for (const auto& [invitation, datagram] : transport->commands<C::Invitation>()) {
            if (!datagram.data) {
                offsets.push_back(datagram.at - start);
            }
        }
        return offsets;
    }

    void joinFromMac() { joinFrom(mac, 0xBEEF, "Mac"); }

    const SocketAddress mac = address("192.168.1.20");
    std::optional<double> asked;
    int ticks = 0;
};

TEST_F(RTPSessionTicks, ASessionWithNothingTimedAsksForNoTick) {
    start();
    session->tick();
    EXPECT_FALSE(asked) << "no peers, no participants";
    joinFromMac();
    receive(C{C::Bye{77, 0xBEEF}}, mac, false);
    asked.reset();
    runAskedTicks(3600);
    EXPECT_FALSE(asked) << "the participant left";
    EXPECT_EQ(ticks, 0);
}

class RTPSessionDue;

struct DueCase {
    std::string name;
    void (RTPSessionDue::*setUp)(); // ends when the tick asked for is read
    double dueIn;                   // seconds from the clock then
};

class RTPSessionDue : public RTPSessionTicks, public testing::WithParamInterface<DueCase> {
public:
    void lookUpInVain() {
        start({peer("Gone", PeerTarget::bonjour("Gone"))});
        session->tick();
        resolver->answerAll();
    }
    void invite() {
        resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
        start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
        session->tick();
        resolver->answerAll();
    }
    void connectInvited() {
        invite();
        acceptInvitation(link(), mac, 0xBEEF, "Mac");
    }
    void joinIncoming() {
        start();
        joinFromMac();
    }
    // The tick asked for by its control-port invitation comes early: the limit moved on.
    void joinIncomingThenTickEarly() {
        joinIncoming();
        session->tick();
    }
    void halfOpen() {
        start();
        receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac, false);
    }
    void sendToIncoming() {
        joinIncoming();
        session->send({hex("903C40")});
    }
    // A feedback pass, then a data packet a quarter of a second later.
    void receiveAfterFeedbackPass() {
        joinIncoming();
        session->tick();
        clock.now += 0.25;
        session->handle(RTPMIDI::packet(hex("903C40"), 1, 0, 0xBEEF, {}), mac.withPort(5005), true);
    }
};

TEST_P(RTPSessionDue, AsksForItsNextTickWhenTheWorkFallsDue) {
    (this->*GetParam().setUp)();
    ASSERT_TRUE(asked);
    EXPECT_NEAR(*asked - clock.now, GetParam().dueIn, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionDue,
    testing::Values(DueCase{"a failed lookup is tried again after its back-off",
                            &RTPSessionDue::lookUpInVain, 2},
                    DueCase{"an invitation is sent again after a second", &RTPSessionDue::invite,
                            RTPSession::inviteResendInterval},
                    DueCase{"a peer we invited gets its sync burst", &RTPSessionDue::connectInvited,
                            RTPSession::syncBurstInterval},
                    DueCase{"a participant that invited us is probed once quiet",
                            &RTPSessionDue::joinIncomingThenTickEarly, RTPSession::probeThreshold},
                    DueCase{"a half-open participant is dropped", &RTPSessionDue::halfOpen,
                            RTPSession::halfOpenLimit},
                    DueCase{"MIDI sent is followed by a guard packet",
                            &RTPSessionDue::sendToIncoming, RTPSession::firstGuardDelay},
                    DueCase{"a packet received is confirmed a second after the last feedback pass",
                            &RTPSessionDue::receiveAfterFeedbackPass,
                            RTPSession::feedbackInterval - 0.25}),
    test::ByCaseName{});

// Invitations every second for ten seconds, then the back-off of the first failure, exactly:
// a core ticked every 0.25 s had them up to a tick later.
TEST_F(RTPSessionTicks, AnUnansweredPeerIsInvitedOnScheduleWithATickPerInvitation) {
    resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
    start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
    const double started = clock.now;
    session->tick();
    resolver->answerAll();
    runAskedTicks(14.5);
    const std::vector<double> offsets = invitationOffsets(started);
    const std::vector<double> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
    ASSERT_EQ(offsets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(offsets[i], expected[i], 1e-9) << "invitation " << i;
    }
    EXPECT_EQ(logs, std::vector<std::string>{"No answer from 192.168.1.20:5004"});
    EXPECT_LE(ticks, 16) << "10 resends, the give-up, the retry and 2 resends";
}

// A participant whose journal is confirmed has nothing to guard: its ticks come for its syncs
// and its silence limit only, and no empty guard packet goes out.
TEST_F(RTPSessionTicks, AConfirmedJournalEndsTheGuardTicks) {
    start();
    joinFromMac();
    session->send({hex("903C40")});
    const auto sent =
        static_cast<std::uint16_t>(session->participants().at(0xBEEF).sendSequence - 1);
    receive(C{C::ReceiverFeedback{0xBEEF, sent}}, mac, false);
    transport->sent.clear();
    runAskedTicks(RTPSession::probeThreshold - 1);
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_LE(ticks, 1) << "at most the guard that found the journal empty";
}

} // namespace
} // namespace velloway
