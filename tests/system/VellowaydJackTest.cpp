// vellowayd end to end through JACK: a JACK program plays into one daemon's session, the
// messages cross loopback to a second daemon's session, and jack_midi_dump reads them from that
// session's port. Both daemons share the private server the test command starts.

#include "midi/MIDIMessages.h"
#include "support/BackgroundProcess.h"
#include "support/Command.h"
#include "support/Eventually.h"
#include "support/JackPeer.h"
#include "support/JackTools.h"
#include "support/TemporaryFolder.h"
#include "system/Vellowayd.h"

#include <gtest/gtest.h>
#include <optional>

namespace velloway {
namespace {

using test::eventually;
using test::hex;
using test::vellowayd::DaemonPair;

class VellowaydJack : public testing::Test {
protected:
    // Waits until connections just made carry data: the server applies them from its next
    // cycle on.
    void settle(const test::JackPeer& client) {
        const std::uint64_t start = client.cycles();
        ASSERT_TRUE(eventually([&] { return client.cycles() >= start + 3; }));
    }

    test::TemporaryFolder folder;
};

TEST_F(VellowaydJack, MessagesPlayedIntoOneDaemonComeOutOfTheOtherIntact) {
    DaemonPair pair(folder.path());
    ASSERT_TRUE(pair.startConnected()) << pair.alpha->output() << pair.beta->output();
    std::optional<std::string> alphaIn;
    std::optional<std::string> betaOut;
    ASSERT_TRUE(eventually([&] {
        alphaIn = test::jackPortEndingWith(":Alpha in");
        betaOut = test::jackPortEndingWith(":Beta out");
        return alphaIn && betaOut;
    })) << test::runCommand("jack_lsp").output;
    EXPECT_NE(test::jackClientOf(*alphaIn), test::jackClientOf(*betaOut));

    test::JackPeer player("vw-player");
    ASSERT_TRUE(player.ok());
    test::BackgroundProcess dump({"stdbuf", "-oL", "jack_midi_dump", "vw-dump"});
    ASSERT_TRUE(eventually([] { return test::jackListed("vw-dump:input"); })) << dump.output();
    ASSERT_TRUE(test::jackConnect(player.outName(), *alphaIn));
    ASSERT_TRUE(test::jackConnect(*betaOut, "vw-dump:input"));
    settle(player);

    const std::vector<Bytes> played{hex("903C64"), hex("904067"),    hex("B00750"), hex("C105"),
                                    hex("E07F3F"), test::sysex(300), hex("803C00"), hex("804000")};
    player.send(played);
    ASSERT_TRUE(dump.waitForOutput("80 40 00")) << dump.output().substr(0, 600);
    EXPECT_EQ(test::dumpedMessages(dump.output()), test::hexMessages(played));
}

} // namespace
} // namespace velloway
