#include "ManagerWorld.h"
#include "helpers/CaseName.h"

namespace velloway {
namespace {

using test::ManagerWorld;
using test::PortHolder;
using test::sessionNamed;
using test::writeSettings;

class SessionManagerEditing : public testing::Test {
protected:
    void startWith(const std::vector<SessionConfig>& sessions) {
        writeSettings(folder.path(), sessions);
        world.create();
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& session : world.config().sessions) {
            result.push_back(session.name);
        }
        return result;
    }
    AppConfig saved() { return ConfigStore(folder.path()).load(); }

    test::TemporaryFolder folder;
    ManagerWorld world{folder.path()};
};

TEST_F(SessionManagerEditing, AddedSessionsGetTheNextFreeNameAndPortPair) {
    startWith({});
    if (!UDPSocketPair::canBind(5004) || !UDPSocketPair::canBind(5006)) {
        GTEST_SKIP() << "another program holds ports 5004 to 5007 on this machine";
    }
    SessionConfig first;
    SessionConfig second;
    world.onMain([&] {
        first = world.manager->addSession();
        second = world.manager->addSession();
    });
    EXPECT_EQ(first.name, "Session 1");
    EXPECT_EQ(first.port, 5004);
    EXPECT_EQ(second.name, "Session 2");
    EXPECT_EQ(second.port, 5006);
    EXPECT_TRUE(first.activateOnLaunch);
    EXPECT_EQ(first.whoMayConnect, JoinPolicy::anyone);
    EXPECT_EQ(saved().sessions.size(), 2u) << "each addition is saved";
    EXPECT_TRUE(world.waitFor([](const auto& list) {
        return list.size() == 2 && !list[1].enabled;
    })) << "added switched off";
}

struct NameCase {
    std::string name;
    std::vector<std::string> existing;
    std::optional<std::string> given; // none: a new default session
    std::string added;
};

class SessionManagerNames : public SessionManagerEditing,
                            public testing::WithParamInterface<NameCase> {};

TEST_P(SessionManagerNames, PicksAUniqueName) {
    std::vector<SessionConfig> sessions;
    for (const auto& name : GetParam().existing) {
        sessions.push_back(sessionNamed(name));
    }
    startWith(sessions);
    SessionConfig added;
    world.onMain([&] {
        if (GetParam().given) {
            added = world.manager->addSession(sessionNamed(*GetParam().given));
        } else {
            added = world.manager->addSession();
        }
    });
    EXPECT_EQ(added.name, GetParam().added);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionManagerNames,
    testing::Values(
        NameCase{"first default", {}, std::nullopt, "Session 1"},
        NameCase{"gap in the numbers", {"Session 1", "Session 3"}, std::nullopt, "Session 2"},
        NameCase{"default ignores a plain Session", {"Session"}, std::nullopt, "Session 1"},
        NameCase{"given name that is free", {"Stage"}, "Desk", "Desk"},
        NameCase{"given name taken", {"Stage"}, "Stage", "Stage 2"},
        NameCase{"given name taken twice", {"Stage", "Stage 2"}, "Stage", "Stage 3"},
        NameCase{"given Session while free", {"Session 1"}, "Session", "Session"},
        NameCase{"given Session while taken", {"Session"}, "Session", "Session 1"}),
    test::ByCaseName{});

TEST_F(SessionManagerEditing, GivenConfigurationKeepsItsFields) {
    startWith({});
    SessionConfig imported = sessionNamed("Imported");
    imported.peers.push_back(PeerConfig{UUID::random(), "Mac", PeerTarget::bonjour("Mac")});
    imported.activateOnLaunch = true;
    SessionConfig added;
    world.onMain([&] { added = world.manager->addSession(imported); });
    EXPECT_EQ(added, imported);
    SessionConfig stored = world.config().sessions.at(0);
    EXPECT_NE(stored.sourceUniqueID, 0) << "the ports' IDs are recorded";
    stored.sourceUniqueID = stored.destinationUniqueID = 0;
    EXPECT_EQ(stored, imported);
}

TEST_F(SessionManagerEditing, SuggestedPortsSkipUsedAndHeldPairs) {
    PortHolder holder(5007);
    startWith({sessionNamed("Odd", 5003)});
    std::uint16_t suggestion = 0;
    std::uint16_t ownPort = 0;
    world.onMain([&] {
        suggestion = world.manager->suggestPort();
        ownPort = world.manager->suggestPort(world.config().sessions[0].id);
    });
    if (!holder.bound() || !UDPSocketPair::canBind(5004) || !UDPSocketPair::canBind(5008)) {
        GTEST_SKIP() << "ports around 5004 are held by other programs on this machine";
    }
    EXPECT_EQ(suggestion, 5008) << "5004 is the data port of a session on 5003; 5007 is held";
    EXPECT_EQ(ownPort, 5004) << "excluding the session frees its own ports";
}

struct ClashCase {
    std::string name;
    std::uint16_t otherPort;
    std::optional<std::string> clash;
};

class SessionManagerClashes : public SessionManagerEditing,
                              public testing::WithParamInterface<ClashCase> {};

TEST_P(SessionManagerClashes, NamesTheOtherSession) {
    const auto mine = sessionNamed("Mine", 6000);
    startWith({mine, sessionNamed("B", GetParam().otherPort)});
    std::optional<std::string> clash;
    world.onMain([&] { clash = world.manager->portClashes(5004, mine.id); });
    EXPECT_EQ(clash, GetParam().clash);
}

INSTANTIATE_TEST_SUITE_P(Table, SessionManagerClashes,
                         testing::Values(ClashCase{"same port", 5004,
                                                   "\u201CB\u201D uses port 5004 and 5005."},
                                         ClashCase{"its control port is our data port", 5005,
                                                   "\u201CB\u201D uses port 5005 and 5006."},
                                         ClashCase{"its data port is our control port", 5003,
                                                   "\u201CB\u201D uses port 5003 and 5004."},
                                         ClashCase{"next pair", 5006, std::nullopt},
                                         ClashCase{"last port wraps", 65535, std::nullopt}),
                         test::ByCaseName{});

struct MoveCase {
    std::string name;
    std::set<std::size_t> from;
    std::size_t to;
    std::vector<std::string> result;
};

class SessionManagerMoves : public SessionManagerEditing,
                            public testing::WithParamInterface<MoveCase> {};

TEST_P(SessionManagerMoves, ReordersAndSaves) {
    startWith({sessionNamed("A"), sessionNamed("B"), sessionNamed("C")});
    world.onMain([&] { world.manager->moveSessions(GetParam().from, GetParam().to); });
    EXPECT_EQ(names(), GetParam().result);
    std::vector<std::string> savedNames;
    for (const auto& session : saved().sessions) {
        savedNames.push_back(session.name);
    }
    EXPECT_EQ(savedNames, GetParam().result);
    EXPECT_TRUE(world.waitFor([&](const auto& list) {
        return list.size() == 3 && list[0].name == GetParam().result[0] &&
               list[2].name == GetParam().result[2];
    })) << "statuses follow the new order";
}

INSTANTIATE_TEST_SUITE_P(Table, SessionManagerMoves,
                         testing::Values(MoveCase{"first down", {0}, 2, {"B", "A", "C"}},
                                         MoveCase{"last to the top", {2}, 0, {"C", "A", "B"}},
                                         MoveCase{"two around one", {0, 2}, 1, {"A", "C", "B"}},
                                         MoveCase{"first to the end", {0}, 3, {"B", "C", "A"}}),
                         test::ByCaseName{});

TEST_F(SessionManagerEditing, UpdateSavesOnlyRealChangesAndKeepsTheUniqueIDs) {
    startWith({sessionNamed("Stage")});
    ASSERT_TRUE(test::eventually([&] { return world.config().sessions[0].sourceUniqueID != 0; }));
    const SessionConfig stored = world.config().sessions[0];
    const auto fileTime = std::filesystem::last_write_time(folder.path() / "sessions.json");
    const int before = world.configPublications;
    SessionConfig sameButIDs = stored;
    sameButIDs.sourceUniqueID = 42;
    sameButIDs.destinationUniqueID = 43;
    world.onMain([&] {
        world.manager->update(stored);
        world.manager->update(sameButIDs);
    });
    EXPECT_EQ(world.configPublications, before);
    EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "sessions.json"), fileTime);

    SessionConfig renamed = stored;
    renamed.name = "Stage left";
    renamed.sourceUniqueID = 42;
    world.onMain([&] { world.manager->update(renamed); });
    EXPECT_EQ(saved().sessions[0].name, "Stage left");
    EXPECT_EQ(saved().sessions[0].sourceUniqueID, stored.sourceUniqueID);
    EXPECT_TRUE(world.waitFor([](const auto& list) { return list[0].name == "Stage left"; }));
    world.onMain([&] { world.manager->setEnabled(stored.id, true); });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    const auto source = world.midi->sources().at(0);
    EXPECT_EQ(world.midi->text(source, MIDIProperty::name), "Stage left") << "ports renamed";
}

TEST_F(SessionManagerEditing, UpdateOfAnUnknownSessionDoesNothing) {
    startWith({sessionNamed("Stage")});
    world.onMain([&] {
        world.manager->update(sessionNamed("Ghost"));
        world.manager->removeSession(UUID::random());
        EXPECT_FALSE(world.manager->session(UUID::random()).has_value());
    });
    EXPECT_EQ(names(), std::vector<std::string>{"Stage"});
}

TEST_F(SessionManagerEditing, RemovedRunningSessionSaysGoodbyeAndItsPortsGo) {
    const auto stage = sessionNamed("Stage");
    startWith({stage, sessionNamed("Desk")});
    world.onMain([&] { world.manager->setEnabled(stage.id, true); });
    ASSERT_TRUE(world.waitFor([](const auto& list) { return list[0].running; }));
    ASSERT_EQ(world.midi->sources().size(), 1u);
    ASSERT_TRUE(test::processHoldsUDPPort(stage.port));
    world.onMain([&] { world.manager->removeSession(stage.id); });
    EXPECT_EQ(names(), std::vector<std::string>{"Desk"});
    EXPECT_EQ(saved().sessions.size(), 1u);
    EXPECT_TRUE(
        world.waitFor([](const auto& list) { return list.size() == 1 && list[0].name == "Desk"; }));
    EXPECT_TRUE(world.midi->sources().empty());
    EXPECT_FALSE(test::processHoldsUDPPort(stage.port)) << "its control port was closed";
    EXPECT_FALSE(test::processHoldsUDPPort(static_cast<std::uint16_t>(stage.port + 1)))
        << "its data port was closed";
}

} // namespace
} // namespace velloway
