// The JACK backend against a real server (the dummy driver, started by the test command) and
// independent JACK programs: jack_lsp, jack_midi_dump, jack_midiseq, and a peer client written
// straight on libjack.

#include "midi/JackMIDIService.h"

#include "helpers/BackgroundProcess.h"
#include "helpers/CaseName.h"
#include "helpers/Command.h"
#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "helpers/JackPeer.h"
#include "helpers/JackTools.h"
#include "helpers/OwnJackServer.h"
#include "midi/ALSAMIDIService.h"
#include "midi/DurableMIDIService.h"
#include "midi/JackTraffic.h"
#include "midi/MIDIMessages.h"
#include "midi/MIDISystem.h"
#include "midi/SystemMIDI.h"
#include "midi/VirtualEndpoints.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jack/metadata.h>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace velloway {
namespace {

using test::dumpedMessages;
using test::eventually;
using test::hex;
using test::jackConnect;
using test::jackListed;
using test::toHex;

using test::hexMessages;
using test::SendLog;
using test::sysex;

std::vector<std::string> hexMessages(const std::vector<test::JackPeer::Timed>& messages) {
    std::vector<std::string> texts;
    for (const auto& timed : messages) {
        texts.push_back(toHex(timed.message));
    }
    return texts;
}

class JackMIDI : public testing::Test {
protected:
    void SetUp() override {
        auto opened = JackMIDIService::open("Velloway");
        if (auto* failure = std::get_if<MIDIClientFailure>(&opened)) {
            FAIL() << "no JACK server under the name in JACK_DEFAULT_SERVER (" << failure->text
                   << "); the test command starts one with scripts/services/jack.sh";
        }
        service = std::dynamic_pointer_cast<JackMIDIService>(
            std::get<std::shared_ptr<MIDIService>>(opened));
        ports = std::make_shared<MIDIPorts>(service, "Velloway");
    }

    std::string port(const std::string& shortName) const {
        return service->clientName() + ":" + shortName;
    }

    std::shared_ptr<SessionEndpoints> make(const std::string& name, std::int32_t sourceID = 0,
                                           std::int32_t destinationID = 0) {
        return ports->makeEndpoints(name, sourceID, destinationID, sent.handler());
    }

    // A peer whose output feeds our destination `name` and whose input reads our source.
    std::unique_ptr<test::JackPeer> connectedPeer(const std::string& name) {
        auto peer = std::make_unique<test::JackPeer>("vw-peer");
        EXPECT_TRUE(peer->ok());
        EXPECT_EQ(jack_connect(peer->client(), peer->outName().c_str(), port(name + " in").c_str()),
                  0);
        EXPECT_EQ(jack_connect(peer->client(), port(name + " out").c_str(), peer->inName().c_str()),
                  0);
        settle();
        return peer;
    }

    // Connects two ports from the peer's client as soon as it sees both. jackd shows a port to
    // every client once it is registered; PipeWire tells the other clients a little later, so a
    // connection asked for right after our port came back may not find it yet.
    static bool connectOnceSeen(test::JackPeer& peer, const std::string& from,
                                const std::string& to) {
        return eventually([&] {
            const int result = jack_connect(peer.client(), from.c_str(), to.c_str());
            return result == 0 || result == EEXIST;
        });
    }

    // Waits until connections just made carry data: the server applies them from its next
    // cycle on.
    void settle() {
        if (!clock) {
            clock = std::make_unique<test::JackPeer>("vw-clock");
        }
        ASSERT_TRUE(clock->ok());
        const std::uint64_t start = clock->cycles();
        ASSERT_TRUE(eventually([&] { return clock->cycles() >= start + 3; }));
    }

    std::shared_ptr<JackMIDIService> service;
    std::shared_ptr<MIDIPorts> ports;
    SendLog sent;
    std::unique_ptr<test::JackPeer> clock;
};

TEST_F(JackMIDI, SessionPortsAppearUnderTheSessionName) {
    const auto endpoints = make("Studio");
    ASSERT_NE(endpoints, nullptr);
    const std::string listing = test::runCommand("jack_lsp -p -t 2>/dev/null").output;
    const auto block = [&](const std::string& name) {
        const auto at = listing.find(name + "\n");
        return at == std::string::npos ? std::string() : listing.substr(at, 120);
    };
    EXPECT_NE(block(port("Studio out")).find("output"), std::string::npos) << listing;
    EXPECT_NE(block(port("Studio out")).find("midi"), std::string::npos) << listing;
    EXPECT_NE(block(port("Studio in")).find("input"), std::string::npos) << listing;
    EXPECT_EQ(service->text(endpoints->source(), MIDIProperty::name), "Studio");
    EXPECT_EQ(service->text(endpoints->source(), MIDIProperty::manufacturer), "Velloway");
}

TEST_F(JackMIDI, EmittedMessagesReachJackMidiDumpIntact) {
    const auto endpoints = make("Studio");
    test::BackgroundProcess dump({"stdbuf", "-oL", "jack_midi_dump", "vw-dump"});
    ASSERT_TRUE(eventually([] { return jackListed("vw-dump:input"); })) << dump.output();
    ASSERT_TRUE(jackConnect(port("Studio out"), "vw-dump:input"));
    settle();
    const std::vector<Bytes> first{hex("903C7F"), hex("B00740"), hex("C105"), sysex(4000)};
    const std::vector<Bytes> second{hex("E20040"), hex("F8"), hex("F21020"), hex("B07B00")};
    endpoints->receivedFromNetwork(first);
    endpoints->receivedFromNetwork(second);
    ASSERT_TRUE(dump.waitForOutput("b0 7b 00")) << dump.output().substr(0, 400);
    std::vector<std::string> expected = hexMessages(first);
    for (const auto& message : hexMessages(second)) {
        expected.push_back(message);
    }
    EXPECT_EQ(dumpedMessages(dump.output()), expected);
}

TEST_F(JackMIDI, MessagesFromAnotherClientReachOnSendOnceIntact) {
    const auto endpoints = make("Studio");
    const auto peer = connectedPeer("Studio");
    const std::vector<Bytes> messages{hex("903C7F"), sysex(4000), hex("F8"), hex("803C00")};
    peer->send(messages);
    ASSERT_TRUE(eventually([&] { return sent.messages().size() >= messages.size(); }));
    // All four were written in one cycle: one delivery, one call.
    ASSERT_EQ(sent.calls().size(), 1u);
    EXPECT_EQ(hexMessages(sent.calls()[0]), hexMessages(messages));
}

TEST_F(JackMIDI, AnIndependentSequencerReachesOnSend) {
    const auto endpoints = make("Studio");
    test::BackgroundProcess sequencer({"jack_midiseq", "vw-seq", "4800", "0", "60", "2000"});
    ASSERT_TRUE(eventually([] { return jackListed("vw-seq:out"); })) << sequencer.output();
    ASSERT_TRUE(jackConnect("vw-seq:out", port("Studio in")));
    EXPECT_TRUE(eventually([&] { return sent.has("90 3C 40") && sent.has("80 3C 40"); }));
}

TEST_F(JackMIDI, MessagesTooLargeForOneBufferWaitForTheNextCycles) {
    const auto endpoints = make("Studio");
    const auto peer = connectedPeer("Studio");
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < 12; ++i) {
        messages.push_back(sysex(10000 + i)); // together several port buffers' worth
    }
    endpoints->receivedFromNetwork(messages);
    ASSERT_TRUE(eventually([&] { return peer->receivedCount() >= messages.size(); }));
    EXPECT_EQ(hexMessages(peer->received()), hexMessages(messages));
}

TEST_F(JackMIDI, AMessageNoBufferCanHoldIsDroppedAndTheRestStillFlows) {
    const auto endpoints = make("Studio");
    const auto peer = connectedPeer("Studio");
    ASSERT_TRUE(eventually([&] { return peer->largestEvent() > 0; }));
    endpoints->receivedFromNetwork({sysex(peer->largestEvent() + 1), hex("903C7F")});
    endpoints->receivedFromNetwork({hex("803C00")});
    ASSERT_TRUE(eventually([&] { return peer->receivedCount() >= 2; }));
    EXPECT_EQ(hexMessages(peer->received()), (std::vector<std::string>{"90 3C 7F", "80 3C 00"}));
}

TEST_F(JackMIDI, OfflineRemovesThePortsAndOnlineBringsBackTheSameNames) {
    const auto endpoints = make("Studio");
    endpoints->setOnline(false);
    EXPECT_FALSE(jackListed(port("Studio out")));
    EXPECT_FALSE(jackListed(port("Studio in")));
    EXPECT_EQ(service->integer(endpoints->source(), MIDIProperty::offline), 1);
    EXPECT_EQ(service->integer(endpoints->destination(), MIDIProperty::offline), 1);
    endpoints->setOnline(true);
    EXPECT_TRUE(jackListed(port("Studio out")));
    EXPECT_TRUE(jackListed(port("Studio in")));

    const auto peer = connectedPeer("Studio");
    peer->send({hex("903C7F")});
    endpoints->receivedFromNetwork({hex("803C00")});
    EXPECT_TRUE(eventually([&] { return sent.has("90 3C 7F"); }));
    EXPECT_TRUE(eventually([&] { return peer->receivedCount() == 1; }));
}

// A session switched off ends the notes its participants left sounding just before its ports
// go: what waits for the source is written before the port is removed.
TEST_F(JackMIDI, MessagesWaitingForASourceGoingOfflineAreWrittenFirst) {
    const auto endpoints = make("Studio");
    const auto peer = connectedPeer("Studio");
    endpoints->receivedFromNetwork({hex("803C40"), hex("81407F")});
    endpoints->setOnline(false);
    EXPECT_TRUE(eventually([&] { return peer->receivedCount() >= 2; }));
    EXPECT_EQ(hexMessages(peer->received()), (std::vector<std::string>{"80 3C 40", "81 40 7F"}));
}

// The peer stays patched to the source through offline and back: the program's durable client
// makes its connection again as the port returns, so the peer reads the port from its first
// cycles on. A backlog kept from the offline time (more than one cycle's buffer can carry)
// would reach it before the note-off.
TEST_F(JackMIDI, MessagesForAnOfflineSourceAreNotKeptForLater) {
    const auto durable =
        std::make_shared<DurableMIDIService>("Velloway", [this](const std::string&) {
            return MIDIClientResult(std::static_pointer_cast<MIDIService>(service));
        });
    ASSERT_TRUE(durable->maintain().available);
    const auto endpoints =
        MIDIPorts(durable, "Velloway").makeEndpoints("Studio", 0, 0, sent.handler());
    const auto peer = connectedPeer("Studio");
    endpoints->setOnline(false);
    for (int i = 0; i < 60; ++i) {
        endpoints->receivedFromNetwork({sysex(4000)});
    }
    endpoints->setOnline(true);
    ASSERT_TRUE(eventually([&] {
        return jack_port_connected_to(peer->outPort(), port("Studio in").c_str()) != 0;
    })) << "the connection came back with the port";
    endpoints->receivedFromNetwork({hex("803C00")});
    ASSERT_TRUE(eventually([&] { return peer->receivedCount() >= 1; }));
    settle();
    const auto heard = hexMessages(peer->received());
    EXPECT_EQ(heard.size(), 1u) << "kept from the offline time: " << heard.size() - 1
                                << " messages, the first " << heard.front().substr(0, 24) << "…";
    EXPECT_EQ(heard.back(), "80 3C 00");
}

TEST_F(JackMIDI, RenameShowsInJackLsp) {
    const auto endpoints = make("Studio");
    endpoints->rename("Stage");
    EXPECT_TRUE(jackListed(port("Stage out")));
    EXPECT_TRUE(jackListed(port("Stage in")));
    EXPECT_FALSE(jackListed(port("Studio out")));
    EXPECT_EQ(service->text(endpoints->destination(), MIDIProperty::name), "Stage");
}

// jackd renames the ports in place; with PipeWire's libjack, whose renames only our own client
// sees, they are registered again under the new names and connected again.
TEST_F(JackMIDI, ARenameKeepsTheConnectionsOtherProgramsMade) {
    const auto endpoints = make("Studio");
    const auto peer = connectedPeer("Studio");
    endpoints->rename("Stage");
    const jack_port_t* peerIn = jack_port_by_name(peer->client(), peer->inName().c_str());
    ASSERT_TRUE(eventually([&] {
        return jack_port_connected_to(peer->outPort(), port("Stage in").c_str()) != 0 &&
               jack_port_connected_to(peerIn, port("Stage out").c_str()) != 0;
    }));
    settle();
    peer->send({hex("903C7F")});
    EXPECT_TRUE(eventually([&] { return sent.has("90 3C 7F"); }));
    endpoints->receivedFromNetwork({hex("803C00")});
    EXPECT_TRUE(eventually([&] { return peer->receivedCount() == 1; }));
}

TEST_F(JackMIDI, RecordedUniqueIDsBringBackTheSamePortNamesAfterARestart) {
    auto first = make("Studio");
    auto second = make("Studio");
    EXPECT_TRUE(jackListed(port("Studio 2 out")));
    const std::array<std::int32_t, 2> firstIDs{first->sourceUniqueID(),
                                               first->destinationUniqueID()};
    const std::array<std::int32_t, 2> secondIDs{second->sourceUniqueID(),
                                                second->destinationUniqueID()};
    EXPECT_NE(firstIDs, secondIDs);
    first.reset();
    second.reset();
    ports.reset();
    service.reset();

    SetUp(); // the next run, which happens to make the second session first
    second = make("Studio", secondIDs[0], secondIDs[1]);
    first = make("Studio", firstIDs[0], firstIDs[1]);
    EXPECT_EQ(second->sourceUniqueID(), secondIDs[0]);
    EXPECT_EQ(second->destinationUniqueID(), secondIDs[1]);
    EXPECT_EQ(first->sourceUniqueID(), firstIDs[0]);

    const auto peer = connectedPeer("Studio 2"); // reaches the second session's ports
    peer->send({hex("903C7F")});
    ASSERT_TRUE(eventually([&] { return sent.has("90 3C 7F"); }));
    second->receivedFromNetwork({hex("803C00")});
    EXPECT_TRUE(eventually([&] { return peer->receivedCount() == 1; }));
}

TEST_F(JackMIDI, AnIDInUseIsRefusedAndTheSystemsNameKept) {
    const auto first = make("Studio");
    const auto second = make("Studio", first->sourceUniqueID(), first->destinationUniqueID());
    EXPECT_NE(second->sourceUniqueID(), first->sourceUniqueID());
    EXPECT_TRUE(jackListed(port("Studio 2 out")));
    EXPECT_TRUE(jackListed(port("Studio 2 in")));
}

TEST_F(JackMIDI, MIDISystemListsOtherProgramsPortsByTheirShownNames) {
    const auto endpoints = make("Studio");
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(jack_set_property(peer.client(), jack_port_uuid(peer.outPort()),
                                JACK_METADATA_PRETTY_NAME, "Peer keyboard", nullptr),
              0);
    const auto sourceNames = [&] {
        std::vector<std::string> names;
        for (const auto& endpoint : MIDISystem::sources(*service)) {
            names.push_back(endpoint.name);
        }
        return names;
    }();
    EXPECT_NE(std::find(sourceNames.begin(), sourceNames.end(), "Peer keyboard"),
              sourceNames.end());
    EXPECT_NE(std::find(sourceNames.begin(), sourceNames.end(), port("Studio out")),
              sourceNames.end());
    const auto destinations = MIDISystem::destinations(*service);
    EXPECT_NE(std::find_if(destinations.begin(), destinations.end(),
                           [&](const auto& endpoint) { return endpoint.name == peer.inName(); }),
              destinations.end());
    EXPECT_TRUE(service->devices().empty());
}

// Going offline and back while another program keeps sending must neither crash nor hand a
// withdrawn port's events to anyone, nor cut or splice messages: every message delivered either
// way is one that was sent, whole. Once back, messages flow.
TEST_F(JackMIDI, TrafficWhileGoingOfflineAndBackIsSafe) {
    const auto endpoints = make("Studio");
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    std::set<std::string> played{"B0 7B 00"};
    for (int round = 0; round < 30; ++round) {
        jack_connect(peer.client(), peer.outName().c_str(), port("Studio in").c_str());
        jack_connect(peer.client(), port("Studio out").c_str(), peer.inName().c_str());
        Bytes longOne = sysex(600);
        std::fill(longOne.begin() + 1, longOne.end() - 1, static_cast<std::uint8_t>(round));
        const std::vector<Bytes> messages{hex("903C7F"), longOne, hex("803C00")};
        for (const Bytes& message : messages) {
            played.insert(toHex(message));
        }
        peer.send(messages);
        endpoints->receivedFromNetwork({hex("F8"), longOne});
        endpoints->setOnline(false);
        endpoints->setOnline(true);
    }
    ASSERT_TRUE(connectOnceSeen(peer, peer.outName(), port("Studio in")));
    settle();
    peer.send({hex("B07B00")});
    EXPECT_TRUE(eventually([&] { return sent.has("B0 7B 00"); }));
    for (const std::string& heard : test::hexMessages(sent.messages())) {
        EXPECT_TRUE(played.contains(heard)) << "delivered but never sent whole: " << heard;
    }
    for (const std::string& heard : hexMessages(peer.received())) {
        EXPECT_TRUE(heard == "F8" || played.contains(heard))
            << "emitted but never sent whole: " << heard;
    }
}

// Our ports through the program's durable client while the JACK server comes and goes, with a
// libjack peer as the other program a user patched them to.
class JackComingAndGoing : public testing::Test {
protected:
    // Looks after the client, as the session manager does every few seconds, until MIDI is
    // `available` or not.
    bool maintainUntil(bool available) {
        return eventually([&] { return ports->maintain().available == available; });
    }

    std::shared_ptr<SessionEndpoints> make(const std::string& name) {
        return ports->makeEndpoints(name, 0, 0, sent.handler());
    }

    test::OwnJackServer server;
    std::shared_ptr<DurableMIDIService> service =
        std::make_shared<DurableMIDIService>("Velloway", JackMIDIService::open);
    std::shared_ptr<MIDIPorts> ports = std::make_shared<MIDIPorts>(service, "Velloway");
    SendLog sent;
};

TEST_F(JackComingAndGoing, ConnectionsToAnotherProgramComeBackAfterOfflineAndOnline) {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntil(true));
    const auto studio = make("Studio");
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.patch("Velloway:Studio"));
    studio->setOnline(false);
    EXPECT_FALSE(jackListed("Velloway:Studio out"));
    EXPECT_FALSE(peer.patched("Velloway:Studio"));
    studio->setOnline(true);
    EXPECT_TRUE(peer.patched("Velloway:Studio"));
    test::expectTrafficBothWays(*studio, sent, peer);
}

TEST_F(JackComingAndGoing, PortsAppearWhenAServerStartsAfterThem) {
    EXPECT_EQ(ports->maintain().failure, "no JACK server is running");
    const auto studio = make("Studio");
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntil(true));
    EXPECT_TRUE(jackListed("Velloway:Studio out"));
    EXPECT_TRUE(jackListed("Velloway:Studio in"));
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.patch("Velloway:Studio"));
    test::expectTrafficBothWays(*studio, sent, peer);
}

// The server is killed under a patched session and started again; the other program comes back
// only after our ports have: its connections wait for it and are made at the next maintenance.
TEST_F(JackComingAndGoing, PortsAndConnectionsComeBackWhenTheServerIsKilledAndStartedAgain) {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntil(true));
    const auto studio = make("Studio");
    const std::array ids{studio->sourceUniqueID(), studio->destinationUniqueID()};
    {
        // Closed before our client notices: libjack cannot close a client orphaned by its
        // server once another client's open has failed.
        test::JackPeer peer("vw-peer");
        ASSERT_TRUE(peer.patch("Velloway:Studio"));
        ports->maintain();
        server.kill();
    }
    ASSERT_TRUE(maintainUntil(false));
    EXPECT_EQ(studio->sourceUniqueID(), ids[0]);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(maintainUntil(true));
    EXPECT_TRUE(jackListed("Velloway:Studio out"));
    EXPECT_TRUE(jackListed("Velloway:Studio in"));
    EXPECT_EQ((std::array{studio->sourceUniqueID(), studio->destinationUniqueID()}), ids);
    test::JackPeer peer("vw-peer");
    ASSERT_TRUE(peer.ok());
    EXPECT_FALSE(peer.patched("Velloway:Studio"));
    ports->maintain();
    EXPECT_TRUE(peer.patched("Velloway:Studio"));
    test::expectTrafficBothWays(*studio, sent, peer);
}

bool sequencerAvailable() {
    const int probe = ::open("/dev/snd/seq", O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    return true;
}

// The system each choice opens while the private JACK server runs. Where the ALSA sequencer
// answers too, as on most desktops, the automatic choice must still be JACK: the test command
// also runs these in the ALSA machine with a JACK server of its own.
struct ChoiceCase {
    std::string name;
    MIDISystemChoice choice;
    bool jack; // else the ALSA sequencer, or a failure naming it where there is none
    friend void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.name; }
};

class SystemMIDIChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SystemMIDIChoice, OpensTheChosenSystem) {
    const auto opened = openSystemMIDIService("Velloway", GetParam().choice);
    if (!GetParam().jack && !sequencerAvailable()) {
        ASSERT_TRUE(std::holds_alternative<MIDIClientFailure>(opened));
        EXPECT_THAT(std::get<MIDIClientFailure>(opened).text,
                    testing::AllOf(testing::HasSubstr("no ALSA sequencer"),
                                   testing::Not(testing::HasSubstr("JACK"))));
        return;
    }
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<MIDIService>>(opened))
        << std::get<MIDIClientFailure>(opened).text;
    const auto& service = std::get<std::shared_ptr<MIDIService>>(opened);
    if (GetParam().jack) {
        EXPECT_NE(std::dynamic_pointer_cast<JackMIDIService>(service), nullptr);
    } else {
        EXPECT_NE(std::dynamic_pointer_cast<ALSAMIDIService>(service), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(WhileJackRuns, SystemMIDIChoice,
                         testing::Values(ChoiceCase{"AutomaticPrefersJack",
                                                    MIDISystemChoice::automatic, true},
                                         ChoiceCase{"Jack", MIDISystemChoice::jack, true},
                                         ChoiceCase{"ALSA", MIDISystemChoice::alsa, false}),
                         test::ByCaseName{});

TEST(SystemMIDI, WithNeitherTheFailureNamesWhatWasTried) {
    if (sequencerAvailable()) {
        GTEST_SKIP() << "this machine has an ALSA sequencer, so a client always opens";
    }
    const std::string server =
        std::getenv("JACK_DEFAULT_SERVER") != nullptr ? std::getenv("JACK_DEFAULT_SERVER") : "";
    ::setenv("JACK_DEFAULT_SERVER", ("velloway-absent-" + std::to_string(::getpid())).c_str(), 1);
    const auto opened = openSystemMIDIService("Velloway", MIDISystemChoice::automatic);
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    ASSERT_TRUE(std::holds_alternative<MIDIClientFailure>(opened));
    EXPECT_THAT(std::get<MIDIClientFailure>(opened).text,
                testing::AllOf(testing::HasSubstr("no JACK server is running"),
                               testing::HasSubstr("; no ALSA sequencer (/dev/snd/seq: ")));
}

} // namespace
} // namespace velloway
