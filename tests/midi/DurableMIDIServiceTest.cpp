// The endpoints of a durable client across a MIDI server that stops, restarts or starts late,
// on in-process servers: one LocalMIDIService per run of the server, with the other programs'
// ports "Synth" (a destination) and "Keys" (a source) that a user patched to the session.

#include "midi/DurableMIDIService.h"

#include "midi/LocalMIDIService.h"
#include "midi/MIDIMessages.h"
#include "midi/VirtualEndpoints.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::wordsOf;

// A MIDI server that the test starts and stops; each start is a new system whose other
// programs come back with it.
class Server {
public:
    explicit Server(std::string systemName = "the in-process MIDI system")
        : systemName_(std::move(systemName)) {}

    void start() {
        system = std::make_shared<LocalMIDIService>(systemName_);
        // Another program first, so identities handed out in order differ from the last run's.
        system->addOtherSource("Early bird");
        synth = system->addOtherDestination("Synth");
        keys = system->addOtherSource("Keys");
    }
    void stop() {
        system->goAway();
        system.reset();
    }

    MIDIServiceOpener opener() {
        return [this](const std::string&) -> MIDIClientResult {
            if (!system) {
                return MIDIClientFailure{"no server is running"};
            }
            return std::static_pointer_cast<MIDIService>(system);
        };
    }

    // The ports a patchbay shows connected to one of the other programs' ports.
    std::vector<std::string> patchedTo(MIDIObjectRef other) {
        auto names = system->connections(other).value_or(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        return names;
    }

    // Our endpoint called `name` as the server lists it; none when it is absent or offline.
    std::optional<MIDIObjectRef> listed(const std::string& name, bool source) {
        for (const MIDIObjectRef ref : source ? system->sources() : system->destinations()) {
            if (system->text(ref, MIDIProperty::name) == name &&
                system->text(ref, MIDIProperty::manufacturer) == "Velloway") {
                return ref;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<LocalMIDIService> system;
    MIDIObjectRef synth = 0;
    MIDIObjectRef keys = 0;

private:
    std::string systemName_;
};

class DurableMIDI : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        ASSERT_TRUE(ports->maintain().available);
    }

    std::shared_ptr<SessionEndpoints> make(const std::string& name, std::int32_t sourceID = 0,
                                           std::int32_t destinationID = 0) {
        return ports->makeEndpoints(name, sourceID, destinationID, sent.handler());
    }

    // What a user does in a patchbay: the session's source to Synth, Keys to its destination.
    void patch(const SessionEndpoints& endpoints) {
        ASSERT_TRUE(service->connect(endpoints.source(), "Synth"));
        ASSERT_TRUE(service->connect(endpoints.destination(), "Keys"));
    }

    Server server;
    std::shared_ptr<DurableMIDIService> service =
        std::make_shared<DurableMIDIService>("Velloway", server.opener());
    std::shared_ptr<MIDIPorts> ports = std::make_shared<MIDIPorts>(service, "Velloway");
    test::SendLog sent;
};

TEST_F(DurableMIDI, ConnectionsComeBackWhenTheEndpointsAreOnlineAgain) {
    const auto studio = make("Studio");
    patch(*studio);
    studio->setOnline(false);
    EXPECT_TRUE(server.patchedTo(server.synth).empty()) << "an offline port is withdrawn";
    studio->setOnline(true);
    EXPECT_EQ(server.patchedTo(server.synth), std::vector<std::string>{"Studio"});
    EXPECT_EQ(server.patchedTo(server.keys), std::vector<std::string>{"Studio"});
}

TEST_F(DurableMIDI, AConnectionTheUserRemovedStaysRemoved) {
    const auto studio = make("Studio");
    patch(*studio);
    ASSERT_TRUE(ports->maintain().available); // notes both connections
    server.system->disconnect(server.synth, "Studio");
    studio->setOnline(false);
    studio->setOnline(true);
    ports->maintain();
    EXPECT_TRUE(server.patchedTo(server.synth).empty());
    EXPECT_EQ(server.patchedTo(server.keys), std::vector<std::string>{"Studio"});
}

// Synth quits while the session is on and patched, and starts again later, on the same server
// or after a restart: it was not the user who took the connection away, so it is made again.
TEST_F(DurableMIDI, AConnectionToAPortThatQuitIsMadeWhenItReturns) {
    const auto studio = make("Studio");
    patch(*studio);
    ASSERT_TRUE(ports->maintain().available); // notes both connections
    server.system->dispose(server.synth);
    ports->maintain(); // notes the connections left
    server.synth = server.system->addOtherDestination("Synth");
    ports->maintain();
    EXPECT_EQ(server.patchedTo(server.synth), std::vector<std::string>{"Studio"});
    EXPECT_EQ(server.patchedTo(server.keys), std::vector<std::string>{"Studio"});
}

// Synth quits while the session is off and starts again some time after the session is back:
// the connection waits for it, through another switch off and on, and is made once it is there.
TEST_F(DurableMIDI, AConnectionToAnAbsentPortIsMadeWhenThePortComes) {
    const auto studio = make("Studio");
    patch(*studio);
    studio->setOnline(false);
    server.system->dispose(server.synth);
    studio->setOnline(true);
    ports->maintain();
    studio->setOnline(false);
    studio->setOnline(true);
    ports->maintain();
    server.synth = server.system->addOtherDestination("Synth");
    EXPECT_TRUE(server.patchedTo(server.synth).empty());
    ports->maintain();
    EXPECT_EQ(server.patchedTo(server.synth), std::vector<std::string>{"Studio"});
    EXPECT_EQ(server.patchedTo(server.keys), std::vector<std::string>{"Studio"});
}

// The server restarts under two sessions, one on and patched, one off: both come back on the
// new server with their names, unique IDs and states, the connections of the one that is on,
// and MIDI flowing both ways.
TEST_F(DurableMIDI, EndpointsComeBackWhenTheServerRestarts) {
    const auto studio = make("Studio");
    const auto stage = make("Stage");
    stage->setOnline(false);
    patch(*studio);
    ports->maintain();
    const std::array ids{studio->sourceUniqueID(), studio->destinationUniqueID(),
                         stage->sourceUniqueID(), stage->destinationUniqueID()};

    server.stop();
    const MIDIAvailability down = ports->maintain();
    EXPECT_FALSE(down.available);
    EXPECT_EQ(down.failure, "no server is running");
    studio->receivedFromNetwork({test::hex("903C7F")}); // dropped, without a server
    EXPECT_EQ(studio->sourceUniqueID(), ids[0]);

    server.start();
    EXPECT_EQ(ports->maintain(),
              (MIDIAvailability{
                  .available = true, .system = "the in-process MIDI system", .failure = ""}));
    EXPECT_EQ((std::array{studio->sourceUniqueID(), studio->destinationUniqueID(),
                          stage->sourceUniqueID(), stage->destinationUniqueID()}),
              ids);
    EXPECT_EQ(server.patchedTo(server.synth), std::vector<std::string>{"Studio"});
    EXPECT_EQ(server.patchedTo(server.keys), std::vector<std::string>{"Studio"});
    EXPECT_FALSE(server.listed("Stage", true));
    const auto source = server.listed("Studio", true);
    const auto destination = server.listed("Studio", false);
    ASSERT_TRUE(source && destination);

    studio->receivedFromNetwork({test::hex("803C00")});
    const auto emitted = server.system->emitted(*source);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], (MIDIEventList{wordsOf("20 80 3C 00")}));
    server.system->send(*destination, {wordsOf("20 90 3C 7F")});
    EXPECT_EQ(test::hexMessages(sent.messages()), std::vector<std::string>{"90 3C 7F"});

    stage->setOnline(true);
    EXPECT_TRUE(server.listed("Stage", true));
}

// Before any server runs, sessions get their endpoints all the same, with the IDs recorded in
// the settings; what is changed meanwhile holds when the server comes.
TEST_F(DurableMIDI, EndpointsMadeBeforeTheServerStartsAppearWhenItDoes) {
    server.stop();
    ASSERT_FALSE(ports->maintain().available);
    const auto studio = make("Studio", 4242, 4343);
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(studio->sourceUniqueID(), 4242);
    studio->setOnline(false);
    studio->rename("Stage");
    studio->setOnline(true);

    server.start();
    ASSERT_TRUE(ports->maintain().available);
    const auto source = server.listed("Stage", true);
    ASSERT_TRUE(source);
    EXPECT_EQ(server.system->integer(*source, MIDIProperty::uniqueID), 4242);
    EXPECT_EQ(studio->destinationUniqueID(), 4343);
    EXPECT_FALSE(server.listed("Studio", true));
}

// Two systems in order of preference: "JACK" goes away and comes back, "ALSA" always answers.
// The ports fall back to ALSA and move back to JACK once it answers, each time with the unique
// IDs and the connections they had on that system; every move shows in the availability.
class DurableMIDIPreference : public testing::Test {
protected:
    void SetUp() override {
        jack.start();
        alsa.start();
        ASSERT_EQ(ports->maintain().system, "JACK");
    }

    static void patch(Server& server, DurableMIDIService& service, const SessionEndpoints& ends) {
        ASSERT_TRUE(service.connect(ends.source(), "Synth"));
        ASSERT_TRUE(service.connect(ends.destination(), "Keys"));
        ASSERT_EQ(server.patchedTo(server.synth), std::vector<std::string>{"Studio"});
    }

    static bool patched(Server& server) {
        return server.patchedTo(server.synth) == std::vector<std::string>{"Studio"} &&
               server.patchedTo(server.keys) == std::vector<std::string>{"Studio"};
    }

    std::array<std::int32_t, 2> ids(const SessionEndpoints& ends) const {
        return {ends.sourceUniqueID(), ends.destinationUniqueID()};
    }

    Server jack{"JACK"};
    Server alsa{"ALSA"};
    std::shared_ptr<DurableMIDIService> service = std::make_shared<DurableMIDIService>(
        "Velloway", std::vector<MIDIServiceOpener>{jack.opener(), alsa.opener()},
        DurableMIDIService::ServerWork::onCallersThread);
    std::shared_ptr<MIDIPorts> ports = std::make_shared<MIDIPorts>(service, "Velloway");
    test::SendLog sent;
};

TEST_F(DurableMIDIPreference, PortsMoveBackToThePreferredSystemWithTheirIDsAndConnections) {
    const auto studio = ports->makeEndpoints("Studio", 0, 0, sent.handler());
    patch(jack, *service, *studio);
    ports->maintain();
    const auto onJack = ids(*studio);

    jack.stop();
    EXPECT_EQ(ports->maintain().system, "ALSA");
    ASSERT_TRUE(alsa.listed("Studio", true));
    patch(alsa, *service, *studio);
    ports->maintain();
    const auto onALSA = ids(*studio);

    jack.start();
    EXPECT_EQ(ports->maintain().system, "JACK");
    EXPECT_FALSE(alsa.listed("Studio", true)) << "the ports left the fallback";
    EXPECT_EQ(ids(*studio), onJack);
    EXPECT_TRUE(patched(jack));
    const auto source = jack.listed("Studio", true);
    ASSERT_TRUE(source);
    studio->receivedFromNetwork({test::hex("903C7F")});
    EXPECT_EQ(jack.system->emitted(*source).size(), 1u);

    jack.stop();
    EXPECT_EQ(ports->maintain().system, "ALSA");
    EXPECT_EQ(ids(*studio), onALSA);
    ports->maintain();
    EXPECT_TRUE(patched(alsa));
}

// While the preferred system never answers, the fallback keeps the ports: no move, no churn.
TEST_F(DurableMIDIPreference, TheFallbackKeepsThePortsWhileThePreferredSystemIsAway) {
    jack.stop();
    EXPECT_EQ(ports->maintain().system, "ALSA");
    const auto studio = ports->makeEndpoints("Studio", 0, 0, sent.handler());
    const auto before = alsa.listed("Studio", true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ports->maintain().system, "ALSA");
    }
    EXPECT_EQ(alsa.listed("Studio", true), before);
}

} // namespace
} // namespace velloway
