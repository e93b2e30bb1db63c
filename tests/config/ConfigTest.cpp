#include "config/Config.h"

#include "helpers/CaseName.h"

#include <functional>
#include <gtest/gtest.h>
#include <unordered_set>

namespace velloway {
namespace {

struct RawValueCase {
    std::string name;
    std::string raw;
    std::optional<JoinPolicy> expected;
};

class JoinPolicyFromRaw : public testing::TestWithParam<RawValueCase> {};

TEST_P(JoinPolicyFromRaw, AcceptsExactlyTheThreeRawValues) {
    EXPECT_EQ(JoinPolicy::fromRaw(GetParam().raw), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, JoinPolicyFromRaw,
                         testing::Values(RawValueCase{"anyone", "anyone", JoinPolicy::anyone},
                                         RawValueCase{"listed_peers", "listedPeers",
                                                      JoinPolicy::listedPeers},
                                         RawValueCase{"no_one", "noOne", JoinPolicy::noOne},
                                         RawValueCase{"capitalised", "Anyone", std::nullopt},
                                         RawValueCase{"lower_case", "listedpeers", std::nullopt},
                                         RawValueCase{"upper_case", "NOONE", std::nullopt},
                                         RawValueCase{"trailing_space", "anyone ", std::nullopt},
                                         RawValueCase{"empty", "", std::nullopt},
                                         RawValueCase{"title_text", "No one", std::nullopt}),
                         test::ByCaseName{});

TEST(JoinPolicy, AllCasesInPickerOrderWithTheirTexts) {
    ASSERT_EQ(JoinPolicy::allCases.size(), 3u);
    EXPECT_EQ(JoinPolicy::allCases[0], JoinPolicy::anyone);
    EXPECT_EQ(JoinPolicy::allCases[1], JoinPolicy::listedPeers);
    EXPECT_EQ(JoinPolicy::allCases[2], JoinPolicy::noOne);
    EXPECT_EQ(JoinPolicy(JoinPolicy::anyone).title(), "Anyone");
    EXPECT_EQ(JoinPolicy(JoinPolicy::listedPeers).title(), "Only the peers listed below");
    EXPECT_EQ(JoinPolicy(JoinPolicy::noOne).title(), "No one");
    for (const JoinPolicy policy : JoinPolicy::allCases) {
        EXPECT_EQ(policy.id(), policy.rawValue());
        EXPECT_EQ(JoinPolicy::fromRaw(policy.rawValue()), policy);
    }
}

struct DescriptionCase {
    std::string name;
    PeerTarget target;
    std::string expected;
};

class PeerTargetDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(PeerTargetDescription, ShowsTheNameOrHostAndPort) {
    EXPECT_EQ(GetParam().target.description(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerTargetDescription,
    testing::Values(
        DescriptionCase{"bonjour_name_alone", PeerTarget::bonjour("Studio Mac"), "Studio Mac"},
        DescriptionCase{"ipv4", PeerTarget::address("10.1.1.51", 5004), "10.1.1.51:5004"},
        DescriptionCase{"host_name", PeerTarget::address("studio.local", 5006),
                        "studio.local:5006"},
        DescriptionCase{"ipv6_with_interface", PeerTarget::address("fe80::1%en0", 5004),
                        "[fe80::1%en0]:5004"},
        DescriptionCase{"port_zero", PeerTarget::address("::1", 0), "[::1]:0"},
        DescriptionCase{"highest_port", PeerTarget::address("h", 65535), "h:65535"}),
    test::ByCaseName{});

struct NetworkNameCase {
    std::string name;
    std::string sessionName;
    std::string bonjourName;
    std::string expected;
};

class SessionNetworkName : public testing::TestWithParam<NetworkNameCase> {};

TEST_P(SessionNetworkName, IsTheTrimmedBonjourNameOrElseTheName) {
    SessionConfig session;
    session.name = GetParam().sessionName;
    session.bonjourName = GetParam().bonjourName;
    EXPECT_EQ(session.networkName(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionNetworkName,
    testing::Values(NetworkNameCase{"empty_uses_name", "Stage", "", "Stage"},
                    NetworkNameCase{"only_spaces_uses_name", "Stage", "   ", "Stage"},
                    NetworkNameCase{"only_tabs_and_spaces_uses_name", "Stage", "\t \t", "Stage"},
                    NetworkNameCase{"name_is_kept_as_stored", "  Stage ", "", "  Stage "},
                    NetworkNameCase{"trimmed_both_ends", "Stage", "  Studio A \t", "Studio A"},
                    NetworkNameCase{"line_breaks_stay", "Stage", " \nStudio\n ", "\nStudio\n"},
                    NetworkNameCase{"only_line_break_is_text", "Stage", "\n", "\n"}),
    test::ByCaseName{});

TEST(ConfigRecords, NewRecordsGetDistinctRandomIDs) {
    EXPECT_NE(PeerConfig{}.id, PeerConfig{}.id);
    EXPECT_NE(SessionConfig{}.id, SessionConfig{}.id);
}

SessionConfig sampleSession() {
    SessionConfig session{*UUID::parse("11111111-2222-3333-4444-555555555555"),
                          "Stage",
                          "Stage Net",
                          5004,
                          true,
                          JoinPolicy::listedPeers,
                          {PeerConfig{*UUID::parse("AAAAAAAA-0000-0000-0000-000000000001"), "Mac",
                                      PeerTarget::bonjour("Mac")},
                           PeerConfig{*UUID::parse("AAAAAAAA-0000-0000-0000-000000000002"), "Pi",
                                      PeerTarget::address("10.0.0.2", 5004)}}};
    session.sourceUniqueID = 17;
    session.destinationUniqueID = -17;
    return session;
}

struct ChangeCase {
    std::string name;
    std::function<void(SessionConfig&)> change;
};

class SessionConfigChange : public testing::TestWithParam<ChangeCase> {};

// Equality and hashing must both see every field, down to a peer's target.
TEST_P(SessionConfigChange, MakesItUnequalWithAnotherHash) {
    const SessionConfig original = sampleSession();
    SessionConfig changed = original;
    GetParam().change(changed);
    EXPECT_NE(changed, original);
    EXPECT_NE(std::hash<SessionConfig>{}(changed), std::hash<SessionConfig>{}(original));
    EXPECT_NE(AppConfig{{changed}}, AppConfig{{original}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionConfigChange,
    testing::Values(
        ChangeCase{"id", [](SessionConfig& s) { s.id = UUID::random(); }},
        ChangeCase{"name", [](SessionConfig& s) { s.name = "Stage 2"; }},
        ChangeCase{"bonjour_name", [](SessionConfig& s) { s.bonjourName = ""; }},
        ChangeCase{"port", [](SessionConfig& s) { s.port = 5006; }},
        ChangeCase{"activate_on_launch", [](SessionConfig& s) { s.activateOnLaunch = false; }},
        ChangeCase{"who_may_connect",
                   [](SessionConfig& s) { s.whoMayConnect = JoinPolicy::noOne; }},
        ChangeCase{"peer_removed", [](SessionConfig& s) { s.peers.pop_back(); }},
        ChangeCase{"peers_reordered", [](SessionConfig& s) { std::swap(s.peers[0], s.peers[1]); }},
        ChangeCase{"peer_id", [](SessionConfig& s) { s.peers[0].id = UUID::random(); }},
        ChangeCase{"peer_name", [](SessionConfig& s) { s.peers[1].name = "Pi 2"; }},
        ChangeCase{"target_case_same_text",
                   [](SessionConfig& s) { s.peers[0].target = PeerTarget::address("Mac", 0); }},
        ChangeCase{
            "target_host",
            [](SessionConfig& s) { s.peers[1].target = PeerTarget::address("10.0.0.3", 5004); }},
        ChangeCase{
            "target_port",
            [](SessionConfig& s) { s.peers[1].target = PeerTarget::address("10.0.0.2", 5006); }},
        ChangeCase{"source_unique_id", [](SessionConfig& s) { s.sourceUniqueID = 0; }},
        ChangeCase{"destination_unique_id", [](SessionConfig& s) { s.destinationUniqueID = 17; }},
        ChangeCase{"unique_ids_swapped",
                   [](SessionConfig& s) { std::swap(s.sourceUniqueID, s.destinationUniqueID); }}),
    test::ByCaseName{});

TEST(ConfigRecords, EqualCopiesHashAlikeAndServeAsSetMembers) {
    const SessionConfig session = sampleSession();
    const SessionConfig copy = session;
    EXPECT_EQ(copy, session);
    EXPECT_EQ(std::hash<SessionConfig>{}(copy), std::hash<SessionConfig>{}(session));
    EXPECT_EQ(std::hash<PeerConfig>{}(copy.peers[1]), std::hash<PeerConfig>{}(session.peers[1]));

    const std::unordered_set<PeerTarget> targets{session.peers[0].target, session.peers[1].target,
                                                 copy.peers[0].target};
    EXPECT_EQ(targets.size(), 2u);
    const std::unordered_set<JoinPolicy> policies{JoinPolicy::allCases.begin(),
                                                  JoinPolicy::allCases.end()};
    EXPECT_EQ(policies.size(), 3u);
}

} // namespace
} // namespace velloway
