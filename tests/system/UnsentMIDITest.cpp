// Runs in a private network namespace (the test is started through `unshare --net`), where it
// can slow the loopback interface down without touching the machine's own network.
//
// Two sessions connected on loopback; then loopback sends slowly (a token bucket) and holds
// what waits, so the data socket's send queue fills and sendto says EAGAIN. The MIDI in the
// datagrams that could not be sent is said in the sending session's log, and vellowayd prints
// that line; the vellowayd case plays into it through the private JACK server.

#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "hosting/ManagerWorld.h"
#include "system/Vellowayd.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

namespace velloway {
namespace {

// The count, then what was dropped and why.
const std::string queueFullText =
    "([0-9]+) MIDI messages were dropped because the session's queue to the network was full";
constexpr int playedMessages = 400;

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A fresh namespace has loopback down.
void loopbackUp() {
    run("ip link set lo up");
}
// About a kilobyte a second, with room to hold what waits, so nothing is dropped on the way
// and the sockets' send queues stay full.
void slowLoopback() {
    run("tc qdisc add dev lo root tbf rate 8kbit burst 1600 limit 10mb");
}
void loopbackAtFullSpeed() {
    run("tc qdisc del dev lo root 2>/dev/null || true");
}

// Each message a datagram of its own: a few hundred kilobytes in all, far more than a socket's
// send buffer.
std::vector<Bytes> manySysex() {
    Bytes sysex(900, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    return std::vector<Bytes>(playedMessages, sysex);
}

class UnsentMIDI : public test::SessionManagerPair {
protected:
    void SetUp() override {
        loopbackUp();
        SessionManagerPair::SetUp();
    }
    void TearDown() override { loopbackAtFullSpeed(); }

    // The lines of Desk's log that say MIDI was dropped.
    std::vector<std::string> deskDropLines() {
        std::vector<std::string> lines;
        const auto statuses = deskWorld.statuses();
        for (const LogEntry& entry : statuses.at(0).log) {
            if (entry.text.find("dropped") != std::string::npos) {
                lines.push_back(entry.text);
            }
        }
        return lines;
    }
};

TEST_F(UnsentMIDI, MessagesThatFoundTheSendQueueFullAreSaidInTheLog) {
    slowLoopback();
    play(manySysex());
    ASSERT_TRUE(test::eventually([&] { return !deskDropLines().empty(); }))
        << "no drop said in Desk's log";
    const std::vector<std::string> lines = deskDropLines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch said;
    ASSERT_TRUE(std::regex_match(lines[0], said, std::regex(queueFullText))) << lines[0];
    EXPECT_LT(std::stoi(said[1]), playedMessages) << "the first ones fitted the queue";
}

class VellowaydUnsentMIDI : public testing::Test {
protected:
    void SetUp() override { loopbackUp(); }
    void TearDown() override { loopbackAtFullSpeed(); }

    test::TemporaryFolder folder;
};

TEST_F(VellowaydUnsentMIDI, PrintsTheMessagesThatFoundTheSendQueueFull) {
    test::vellowayd::DaemonPair pair(folder.path());
    ASSERT_TRUE(pair.startConnected()) << pair.alpha->output() << pair.beta->output();
    std::optional<std::string> alphaIn;
    ASSERT_TRUE(test::eventually([&] {
        alphaIn = test::jackPortEndingWith(":Alpha in");
        return alphaIn.has_value();
    })) << pair.alpha->output();
    test::JackPeer player("vw-unsent-player");
    ASSERT_TRUE(player.ok());
    ASSERT_TRUE(test::jackConnect(player.outName(), *alphaIn));
    ASSERT_TRUE(player.settle());

    slowLoopback();
    player.send(manySysex());
    ASSERT_TRUE(pair.alpha->waitForOutput(" MIDI messages were dropped because"))
        << pair.alpha->output();
    EXPECT_TRUE(
        std::regex_search(pair.alpha->output(), std::regex("Alpha: " + queueFullText + "\n")))
        << pair.alpha->output();
}

} // namespace
} // namespace velloway
