// vellowayd end to end through JACK: a JACK program plays into one daemon's session, the
// messages cross loopback to a second daemon's session, and jack_midi_dump reads them from that
// session's port. Both daemons share the private server the test command starts.

#include "helpers/BackgroundProcess.h"
#include "helpers/CaseName.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/Ports.h"
#include "helpers/TemporaryFolder.h"
#include "midi/MIDIMessages.h"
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
    ASSERT_TRUE(player.settle());

    const std::vector<Bytes> played{hex("903C64"), hex("904067"),    hex("B00750"), hex("C105"),
                                    hex("E07F3F"), test::sysex(300), hex("803C00"), hex("804000")};
    player.send(played);
    ASSERT_TRUE(dump.waitForOutput("80 40 00")) << dump.output().substr(0, 600);
    EXPECT_EQ(test::dumpedMessages(dump.output()), test::hexMessages(played));
}

TEST_F(VellowaydJack, EndsAndSaysGoodbyeWhileTheServerIsStopped) {
    DaemonPair pair(folder.path());
    ASSERT_TRUE(pair.startConnected()) << pair.alpha->output() << pair.beta->output();
    ASSERT_TRUE(eventually([] { return test::jackPortEndingWith(":Alpha in").has_value(); }))
        << pair.alpha->output();

    const test::StoppedJackServer server;
    ASSERT_TRUE(server.stopped());
    EXPECT_TRUE(test::vellowayd::stopsAndSaysGoodbye(pair));
}

// Where vellowayd makes its ports while a JACK server runs, as its option and the environment
// variable choose: the option wins, and without either a running JACK server comes first.
struct ChoiceCase {
    std::string name;
    std::vector<std::string> environment; // NAME=VALUE
    std::vector<std::string> options;
    bool inJack;
};

class VellowaydMIDIChoice : public testing::TestWithParam<ChoiceCase> {
protected:
    test::TemporaryFolder folder;
};

TEST_P(VellowaydMIDIChoice, PortsGoToTheChosenSystem) {
    const auto settings = folder.path() / "solo.json";
    test::vellowayd::writeSettings(settings,
                                   {test::vellowayd::session("Solo", test::freePortPair())});
    std::vector<std::string> line{"env"};
    line.insert(line.end(), GetParam().environment.begin(), GetParam().environment.end());
    for (const std::string& argument : test::vellowayd::command(settings)) {
        line.push_back(argument);
    }
    line.insert(line.end(), GetParam().options.begin(), GetParam().options.end());
    test::BackgroundProcess daemon(line);
    // The ports are made before the session reports itself on.
    ASSERT_TRUE(daemon.waitForOutput("Solo \u2014 On")) << daemon.output();
    if (GetParam().inJack) {
        EXPECT_TRUE(eventually([] { return test::jackPortEndingWith(":Solo in").has_value(); }))
            << test::runCommand("jack_lsp").output << daemon.output();
    } else {
        EXPECT_EQ(test::jackPortEndingWith(":Solo in"), std::nullopt) << daemon.output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VellowaydMIDIChoice,
    testing::Values(
        ChoiceCase{"JackFirstByDefault", {}, {}, true},
        ChoiceCase{"OptionAuto", {"VELLOWAY_MIDI=alsa"}, {"--midi", "auto"}, true},
        ChoiceCase{"OptionALSA", {}, {"--midi", "alsa"}, false},
        ChoiceCase{"EnvironmentALSA", {"VELLOWAY_MIDI=alsa"}, {}, false},
        ChoiceCase{"EnvironmentJack", {"VELLOWAY_MIDI=jack"}, {}, true},
        ChoiceCase{"OptionWinsOverEnvironment", {"VELLOWAY_MIDI=alsa"}, {"--midi=jack"}, true}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
