// Runs in a private network namespace (the test is started through `unshare --net`), where it
// can slow the loopback interface down without touching the machine's own network.
//
// Two sessions connected on loopback; then loopback sends slowly (a token bucket) and holds
// what waits, so the data socket's send queue fills and sendto says EAGAIN. The MIDI in the
// datagrams that could not be sent is said in the sending session's log.

#include "hosting/ManagerWorld.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

namespace velloway {
namespace {

void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class UnsentMIDI : public test::SessionManagerPair {
protected:
    void SetUp() override {
        run("ip link set lo up"); // a fresh namespace has loopback down
        SessionManagerPair::SetUp();
    }
    void TearDown() override { std::system("tc qdisc del dev lo root 2>/dev/null"); }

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
    // About a kilobyte a second, and room to hold far more than the socket's send buffer.
    run("tc qdisc add dev lo root tbf rate 8kbit burst 1600 limit 10mb");
    // Each one a datagram of its own: a few hundred kilobytes in all.
    play(std::vector<Bytes>(400, [] {
        Bytes sysex(900, 0x22);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        return sysex;
    }()));
    ASSERT_TRUE(test::eventually([&] { return !deskDropLines().empty(); }))
        << "no drop said in Desk's log";
    const std::vector<std::string> lines = deskDropLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::regex said(
        "([0-9]+) MIDI messages were dropped because the session's queue to the network was full");
    std::smatch count;
    ASSERT_TRUE(std::regex_match(lines[0], count, said)) << lines[0];
    EXPECT_LT(std::stoi(count[1]), 400) << "the first ones fitted the queue";
}

} // namespace
} // namespace velloway
