// Reading a system network MIDI setup: host and port texts, remembered peers, sessions of the
// network driver and the directory of known hosts, from plain values.

#include "config/AudioMIDISetupImport.h"

#include "helpers/CaseName.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

namespace Import = AudioMIDISetupImport;
using Dictionary = PlainValue::Dictionary;
using List = PlainValue::List;

PlainValue text(std::string value) {
    return {std::move(value)};
}
PlainValue number(double value) {
    return {value};
}
PlainValue dictionary(Dictionary entries) {
    return {std::move(entries)};
}
PlainValue list(List elements) {
    return {std::move(elements)};
}

// A system setup held in memory.
struct MemorySetup : MIDISetupSource {
    std::vector<Device> devices() const override { return deviceList; }
    PlainValue preference(const std::string& domain, const std::string& key) const override {
        return domain == Import::directoryDomain && key == Import::directoryDomain ? stored
                                                                                   : PlainValue{};
    }
    std::vector<Device> deviceList;
    PlainValue stored;
};

MIDISetupSource::Device networkDevice(std::vector<MIDISetupSource::Entity> entities) {
    return {std::string(Import::networkDriver), std::move(entities)};
}

struct SplitCase {
    std::string name;
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> expected;
};

class SplitHostPort : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPort, SplitsOrRefuses) {
    EXPECT_EQ(Import::splitHostPort(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitHostPort,
    testing::Values(SplitCase{"host and port", "10.1.1.51:5004",
                              std::pair{std::string("10.1.1.51"), 5004}},
                    SplitCase{"spaces and tabs around", " \tstudio.local:5006 ",
                              std::pair{std::string("studio.local"), 5006}},
                    SplitCase{"bracketed IPv6", "[fe80::1%en0]:5004",
                              std::pair{std::string("fe80::1%en0"), 5004}},
                    SplitCase{"bare IPv6", "fe80::1", std::nullopt},
                    SplitCase{"two colons outside brackets", "a:1:2", std::nullopt},
                    SplitCase{"port above 65535", "host:65536", std::nullopt},
                    SplitCase{"highest port", "host:65535", std::pair{std::string("host"), 65535}},
                    SplitCase{"port 0 is a number", "host:0", std::pair{std::string("host"), 0}},
                    SplitCase{"empty port", "host:", std::nullopt},
                    SplitCase{"no port", "host", std::nullopt},
                    SplitCase{"empty host", ":5004", std::pair{std::string(), 5004}},
                    SplitCase{"letters in the port", "host:50a4", std::nullopt},
                    SplitCase{"bracket without a port", "[::1]", std::nullopt},
                    SplitCase{"bracket with an empty port", "[::1]:", std::nullopt},
                    SplitCase{"text after the bracket", "[::1]x5004", std::nullopt}),
    test::ByCaseName());

struct PeerCase {
    std::string name;
    PlainValue element;
    std::optional<std::pair<std::string, PeerTarget>> expected; // name and target
};

class RememberedPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(RememberedPeer, BecomesAPeerOrNothing) {
    const auto converted = Import::peer(GetParam().element);
    ASSERT_EQ(converted.has_value(), GetParam().expected.has_value());
    if (converted) {
        EXPECT_EQ(converted->name, GetParam().expected->first);
        EXPECT_EQ(converted->target, GetParam().expected->second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, RememberedPeer,
    testing::Values(
        PeerCase{"host and port text", text("10.1.1.51:5004"),
                 std::pair{"10.1.1.51", PeerTarget::address("10.1.1.51", 5004)}},
        PeerCase{"bare IPv6 text", text("fe80::1"), std::nullopt},
        PeerCase{"bracketed IPv6 text", text("[fe80::1]:5008"),
                 std::pair{"fe80::1", PeerTarget::address("fe80::1", 5008)}},
        PeerCase{"name and service",
                 dictionary({{"name", text("Desk")}, {"dns-sd-name", text("Desk Mac")}}),
                 std::pair{"Desk", PeerTarget::bonjour("Desk Mac")}},
        PeerCase{"service alone", dictionary({{"service", text("Stage")}}),
                 std::pair{"Stage", PeerTarget::bonjour("Stage")}},
        PeerCase{"address with port inside", dictionary({{"address", text("10.0.0.2:5010")}}),
                 std::pair{"10.0.0.2", PeerTarget::address("10.0.0.2", 5010)}},
        PeerCase{"address and a port number",
                 dictionary({{"address", text("10.1.1.51")}, {"port", number(5020)}}),
                 std::pair{"10.1.1.51", PeerTarget::address("10.1.1.51", 5020)}},
        PeerCase{"address without any port", dictionary({{"address", text("10.1.1.51")}}),
                 std::pair{"10.1.1.51", PeerTarget::address("10.1.1.51", 5004)}},
        PeerCase{"host key and a name",
                 dictionary({{"name", text("FOH")}, {"host", text("foh.local")}}),
                 std::pair{"FOH", PeerTarget::address("foh.local", 5004)}},
        PeerCase{"port of another kind is ignored",
                 dictionary({{"address", text("h")}, {"port", text("5030")}}),
                 std::pair{"h", PeerTarget::address("h", 5004)}},
        PeerCase{"neither service nor address", dictionary({{"name", text("x")}}), std::nullopt},
        PeerCase{"a number", number(5004), std::nullopt},
        PeerCase{"a list", list({text("h:1")}), std::nullopt}),
    test::ByCaseName());

TEST(AudioMIDISetupSessions, AnEmptyDictionaryGivesTheDefaults) {
    MemorySetup setup;
    setup.deviceList = {networkDevice({{"Studio", dictionary({})}})};
    const auto read = Import::sessions(setup);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "Studio");
    EXPECT_EQ(read[0].bonjourName, "");
    EXPECT_EQ(read[0].port, 5004);
    EXPECT_EQ(read[0].whoMayConnect, JoinPolicy::anyone);
    EXPECT_TRUE(read[0].peers.empty());
    EXPECT_TRUE(read[0].activateOnLaunch);
    EXPECT_EQ(read[0].sourceUniqueID, 0);
    EXPECT_EQ(read[0].destinationUniqueID, 0);
}

struct SessionCase {
    std::string name;
    std::string displayName;
    Dictionary settings;
    std::string expectedName;
    std::string expectedBonjourName;
    std::uint16_t expectedPort;
    JoinPolicy expectedPolicy;
};

class DriverSession : public testing::TestWithParam<SessionCase> {};

TEST_P(DriverSession, ReadsItsSettings) {
    const SessionCase& row = GetParam();
    MemorySetup setup;
    setup.deviceList = {networkDevice({{row.displayName, dictionary(row.settings)}})};
    const auto read = Import::sessions(setup);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, row.expectedName);
    EXPECT_EQ(read[0].bonjourName, row.expectedBonjourName);
    EXPECT_EQ(read[0].port, row.expectedPort);
    EXPECT_EQ(read[0].whoMayConnect, row.expectedPolicy);
}

const std::string policy(Import::joinPolicyKey);

INSTANTIATE_TEST_SUITE_P(
    Settings, DriverSession,
    testing::Values(
        SessionCase{"empty display name", "", {}, "Session", "", 5004, JoinPolicy::anyone},
        SessionCase{"dns name equal to the display name",
                    "Studio",
                    {{"dns-sd-name", text("Studio")}},
                    "Studio",
                    "",
                    5004,
                    JoinPolicy::anyone},
        SessionCase{"dns name of its own",
                    "Studio",
                    {{"dns-sd-name", text("Studio Mac")}, {"port", number(5010)}},
                    "Studio",
                    "Studio Mac",
                    5010,
                    JoinPolicy::anyone},
        SessionCase{"policy 0", "S", {{policy, number(0)}}, "S", "", 5004, JoinPolicy::noOne},
        SessionCase{"policy 1", "S", {{policy, number(1)}}, "S", "", 5004, JoinPolicy::listedPeers},
        SessionCase{"policy 2", "S", {{policy, number(2)}}, "S", "", 5004, JoinPolicy::anyone},
        SessionCase{"policy 7", "S", {{policy, number(7)}}, "S", "", 5004, JoinPolicy::anyone},
        SessionCase{"policy of another kind",
                    "S",
                    {{policy, text("0")}},
                    "S",
                    "",
                    5004,
                    JoinPolicy::anyone},
        SessionCase{"port wraps to 16 bits",
                    "S",
                    {{"port", number(70000)}},
                    "S",
                    "",
                    4464,
                    JoinPolicy::anyone},
        SessionCase{"port beyond any integer",
                    "S",
                    {{"port", number(1e300)}},
                    "S",
                    "",
                    0,
                    JoinPolicy::anyone}),
    test::ByCaseName());

TEST(AudioMIDISetupSessions, OnlyTheNetworkDriversDictionariesInOrderWithTheirPeers) {
    MemorySetup setup;
    setup.deviceList = {
        {std::string("com.apple.AppleMIDIUSBDriver"), {{"USB", dictionary({})}}},
        {std::nullopt, {{"Unowned", dictionary({})}}},
        networkDevice({{"One", dictionary({{"persistent-peers", list({text("10.0.0.1:5004"),
                                                                      text("bad"), number(3)})}})},
                       {"Not a dictionary", text("x")},
                       {"Two", dictionary({{"persistent-peers", text("10.0.0.1:5004")}})}}),
        networkDevice({{"Three", dictionary({})}})};
    const auto read = Import::sessions(setup);
    std::vector<std::string> names;
    for (const auto& session : read) {
        names.push_back(session.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));
    ASSERT_EQ(read[0].peers.size(), 1u);
    EXPECT_EQ(read[0].peers[0].target, PeerTarget::address("10.0.0.1", 5004));
    EXPECT_TRUE(read[1].peers.empty()) << "a remembered-peers entry that is not a list";
    EXPECT_NE(read[0].id, read[2].id);
}

TEST(AudioMIDISetupDirectory, ReadsTheAppleMIDIHostsInOrder) {
    MemorySetup setup;
    setup.stored = dictionary(
        {{"entries",
          list({dictionary({{"service_type", text("_apple-midi._udp")},
                            {"address", text("10.0.0.5:5004")},
                            {"name", text("Desk")}}),
                dictionary({{"service_type", text("_ssh._tcp")}, {"address", text("h:22")}}),
                dictionary({{"address", text("10.0.0.6:5006")}}),
                dictionary({{"address", text("10.0.0.7")}, {"name", text("No port")}}),
                dictionary({{"address", text("10.0.0.5:5004")}, {"name", text("Again")}})})}});
    const auto entries = Import::directory(setup);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (Import::DirectoryEntry{"Desk", "10.0.0.5", 5004}));
    EXPECT_EQ(entries[1], (Import::DirectoryEntry{"10.0.0.6", "10.0.0.6", 5006}));
    EXPECT_EQ(entries[2].name, "Again");
    EXPECT_EQ(entries[0].id(), entries[2].id());
    EXPECT_EQ(entries[0].id(), "10.0.0.5:5004");
}

TEST(AudioMIDISetupDirectory, AnythingMalformedGivesNothing) {
    for (const PlainValue& stored :
         {PlainValue{}, text("entries"), dictionary({}), dictionary({{"entries", text("x")}}),
          dictionary({{"entries", list({dictionary({{"address", text("h:1")}}), text("h:2")})}})}) {
        MemorySetup setup;
        setup.stored = stored;
        EXPECT_TRUE(Import::directory(setup).empty());
    }
}

TEST(AudioMIDISetupOnLinux, TheSystemSourceFindsNothing) {
    const NoMIDISetup linux;
    EXPECT_TRUE(Import::sessions(linux).empty());
    EXPECT_TRUE(Import::directory(linux).empty());
}

} // namespace
} // namespace velloway
