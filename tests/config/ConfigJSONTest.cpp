#include "config/ConfigJSON.h"

#include "helpers/CaseName.h"

#include <climits>
#include <gtest/gtest.h>

namespace velloway {
namespace {

const std::string sessionIDText = "0f8fad5b-d9cb-469f-a165-70867728950e";
const UUID sessionID = *UUID::parse(sessionIDText);
const std::string peerIDText = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const UUID peerID = *UUID::parse(peerIDText);

std::string document(const std::string& sessions) {
    return R"({"sessions": [)" + sessions + "]}";
}

// A session object with a fixed id and `keys` (members separated by commas) besides.
std::string sessionWith(const std::string& keys) {
    return R"({"id": ")" + sessionIDText + "\"" + (keys.empty() ? "" : ", " + keys) + "}";
}

std::string sessionWithPeer(const std::string& peer) {
    return sessionWith(R"("peers": [)" + peer + "]");
}

std::string peerWithTarget(const std::string& target) {
    return R"({"id": ")" + peerIDText + R"(", "name": "Pi", "target": )" + target + "}";
}

AppConfig decoded(const std::string& text) {
    auto result = ConfigJSON::decode(text);
    if (const auto* failure = std::get_if<ConfigDecodeFailure>(&result)) {
        ADD_FAILURE() << failure->description() << "\nin " << text;
        return {};
    }
    return std::get<AppConfig>(std::move(result));
}

struct SessionCase {
    std::string name;
    std::string sessionObject;
    SessionConfig expected;
};

class SessionDecode : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionDecode, ReadsTheSession) {
    const AppConfig config = decoded(document(GetParam().sessionObject));
    ASSERT_EQ(config.sessions.size(), 1u);
    EXPECT_EQ(config.sessions[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionDecode,
    testing::Values(
        SessionCase{
            "every_key_given",
            sessionWith(R"("name": "Stage", "bonjourName": "Stage Net", "port": 6000,
                        "activateOnLaunch": false, "whoMayConnect": "listedPeers",
                        "sourceUniqueID": -12, "destinationUniqueID": 34,
                        "peers": [)" +
                        peerWithTarget(R"({"bonjour": {"name": "Pi"}})") + ", " +
                        peerWithTarget(R"({"address": {"host": "::1", "port": 5008}})") + "]"),
            SessionConfig{.id = sessionID,
                          .name = "Stage",
                          .bonjourName = "Stage Net",
                          .port = 6000,
                          .activateOnLaunch = false,
                          .whoMayConnect = JoinPolicy::listedPeers,
                          .peers = {PeerConfig{peerID, "Pi", PeerTarget::bonjour("Pi")},
                                    PeerConfig{peerID, "Pi", PeerTarget::address("::1", 5008)}},
                          .sourceUniqueID = -12,
                          .destinationUniqueID = 34}},
        SessionCase{"missing_keys_take_defaults", sessionWith(""), SessionConfig{.id = sessionID}},
        SessionCase{"null_values_take_defaults",
                    sessionWith(R"("name": null, "bonjourName": null, "port": null,
                        "activateOnLaunch": null, "whoMayConnect": null, "peers": null,
                        "sourceUniqueID": null, "destinationUniqueID": null)"),
                    SessionConfig{.id = sessionID}},
        SessionCase{"empty_name_stays_empty", sessionWith(R"("name": "")"),
                    SessionConfig{.id = sessionID, .name = ""}},
        SessionCase{"upper_case_id", R"({"id": "0F8FAD5B-D9CB-469F-A165-70867728950E"})",
                    SessionConfig{.id = sessionID}},
        SessionCase{"unknown_policy_text_reads_as_anyone",
                    sessionWith(R"("whoMayConnect": "friends", "port": 6000)"),
                    SessionConfig{.id = sessionID, .port = 6000}},
        SessionCase{"policy_in_wrong_case_reads_as_anyone",
                    sessionWith(R"("whoMayConnect": "NoOne")"), SessionConfig{.id = sessionID}},
        SessionCase{"policy_number_reads_as_anyone", sessionWith(R"("whoMayConnect": 2)"),
                    SessionConfig{.id = sessionID}},
        SessionCase{"policy_object_reads_as_anyone",
                    sessionWith(R"("whoMayConnect": {"noOne": true})"),
                    SessionConfig{.id = sessionID}},
        SessionCase{"policy_no_one", sessionWith(R"("whoMayConnect": "noOne")"),
                    SessionConfig{.id = sessionID, .whoMayConnect = JoinPolicy::noOne}},
        SessionCase{"lowest_port", sessionWith(R"("port": 0)"),
                    SessionConfig{.id = sessionID, .port = 0}},
        SessionCase{"highest_port", sessionWith(R"("port": 65535)"),
                    SessionConfig{.id = sessionID, .port = 65535}},
        SessionCase{"port_written_with_a_zero_fraction", sessionWith(R"("port": 5006.0)"),
                    SessionConfig{.id = sessionID, .port = 5006}},
        SessionCase{
            "unique_ids_at_the_signed_32_bit_ends", sessionWith(R"("sourceUniqueID": -2147483648,
                        "destinationUniqueID": 2147483647)"),
            SessionConfig{
                .id = sessionID, .sourceUniqueID = INT32_MIN, .destinationUniqueID = INT32_MAX}},
        SessionCase{"unknown_session_keys_ignored",
                    sessionWith(R"("colour": "red", "port": 6000, "Port": "x", "extra": {})"),
                    SessionConfig{.id = sessionID, .port = 6000}},
        SessionCase{
            "unknown_keys_ignored_in_peer_and_target",
            sessionWithPeer(R"({"id": ")" + peerIDText + R"(", "name": "Pi", "note": 1,
                        "target": {"address": {"host": "h", "port": 1, "scope": "x"},
                                   "via": "lan"}})"),
            SessionConfig{.id = sessionID,
                          .peers = {PeerConfig{peerID, "Pi", PeerTarget::address("h", 1)}}}},
        SessionCase{
            "bonjour_target_with_an_extra_key",
            sessionWithPeer(peerWithTarget(
                R"({"bonjour": {"name": "Studio", "domain": "local."}, "other": 1})")),
            SessionConfig{.id = sessionID,
                          .peers = {PeerConfig{peerID, "Pi", PeerTarget::bonjour("Studio")}}}}),
    test::ByCaseName{});

TEST(ConfigJSON, SessionWithoutKeysGetsEveryDefaultAndANewID) {
    const AppConfig first = decoded(document("{}"));
    const AppConfig second = decoded(document("{}"));
    ASSERT_EQ(first.sessions.size(), 1u);
    ASSERT_EQ(second.sessions.size(), 1u);
    EXPECT_NE(first.sessions[0].id, second.sessions[0].id);

    const SessionConfig& session = first.sessions[0];
    EXPECT_EQ(session, SessionConfig{.id = session.id});
    EXPECT_EQ(session.name, "Session");
    EXPECT_EQ(session.bonjourName, "");
    EXPECT_EQ(session.port, 5004);
    EXPECT_TRUE(session.activateOnLaunch);
    EXPECT_EQ(session.whoMayConnect, JoinPolicy::anyone);
    EXPECT_TRUE(session.peers.empty());
    EXPECT_EQ(session.sourceUniqueID, 0);
    EXPECT_EQ(session.destinationUniqueID, 0);
}

TEST(ConfigJSON, EmptySessionListAndUnknownTopLevelKeysReadAsEmptyConfiguration) {
    EXPECT_EQ(decoded(R"({"sessions": []})"), AppConfig{});
    EXPECT_EQ(decoded(R"({"version": 3, "sessions": [], "zzz": null})"), AppConfig{});
}

TEST(ConfigJSON, KeepsTheOrderOfSessions) {
    const AppConfig config = decoded(document(R"({"name": "B"}, {"name": "A"}, {"name": "C"})"));
    ASSERT_EQ(config.sessions.size(), 3u);
    EXPECT_EQ(config.sessions[0].name, "B");
    EXPECT_EQ(config.sessions[1].name, "A");
    EXPECT_EQ(config.sessions[2].name, "C");
}

struct FailureCase {
    std::string name;
    std::string text;
    std::string path;
    std::string messagePart;
};

class DecodeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodeFailure, FailsTheWholeFileNamingWhatAndWhere) {
    const auto result = ConfigJSON::decode(GetParam().text);
    const auto* failure = std::get_if<ConfigDecodeFailure>(&result);
    ASSERT_NE(failure, nullptr) << "decoded " << GetParam().text;
    EXPECT_EQ(failure->path, GetParam().path) << failure->description();
    EXPECT_NE(failure->message.find(GetParam().messagePart), std::string::npos)
        << failure->description();
    const std::string where = GetParam().path.empty() ? "top level" : GetParam().path;
    EXPECT_EQ(failure->description().rfind(where + ": ", 0), 0u) << failure->description();
}

const std::string keyCountMessage = "Invalid number of keys found, expected one.";
const std::string targetPath = "sessions[0].peers[0].target";

FailureCase targetFailure(std::string name, const std::string& target, std::string path,
                          std::string messagePart) {
    return {std::move(name), document(sessionWithPeer(peerWithTarget(target))), std::move(path),
            std::move(messagePart)};
}

FailureCase sessionFailure(std::string name, const std::string& keys, std::string path,
                           std::string messagePart) {
    return {std::move(name), document(sessionWith(keys)), std::move(path), std::move(messagePart)};
}

INSTANTIATE_TEST_SUITE_P(
    Document, DecodeFailure,
    testing::Values(FailureCase{"not_json", R"({"sessions": [)", "", "not valid JSON"},
                    FailureCase{"empty_text", "", "", "not valid JSON"},
                    FailureCase{"trailing_garbage", R"({"sessions": []} x)", "", "not valid JSON"},
                    FailureCase{"top_level_array", "[]", "", "expected an object, found array"},
                    FailureCase{"sessions_missing", R"({"Sessions": []})", "sessions",
                                "required key is missing"},
                    FailureCase{"sessions_null", R"({"sessions": null})", "sessions",
                                "expected an array, found null"},
                    FailureCase{"sessions_object", R"({"sessions": {}})", "sessions",
                                "expected an array, found object"},
                    FailureCase{"session_not_object", document("{}, 7"), "sessions[1]",
                                "expected an object, found 7"}),
    test::ByCaseName{});

INSTANTIATE_TEST_SUITE_P(
    Session, DecodeFailure,
    testing::Values(
        sessionFailure("port_above_range", R"("port": 65536)", "sessions[0].port", "found 65536"),
        sessionFailure("port_negative", R"("port": -1)", "sessions[0].port", "found -1"),
        sessionFailure("port_string", R"("port": "5004")", "sessions[0].port", "found string"),
        sessionFailure("port_fraction", R"("port": 5004.5)", "sessions[0].port", "0 to 65535"),
        sessionFailure("port_boolean", R"("port": true)", "sessions[0].port", "found boolean"),
        sessionFailure("source_id_above_range", R"("sourceUniqueID": 2147483648)",
                       "sessions[0].sourceUniqueID", "found 2147483648"),
        sessionFailure("destination_id_below_range", R"("destinationUniqueID": -2147483649)",
                       "sessions[0].destinationUniqueID", "found -2147483649"),
        sessionFailure("unique_id_huge", R"("sourceUniqueID": 1e300)", "sessions[0].sourceUniqueID",
                       "-2147483648 to 2147483647"),
        sessionFailure("unique_id_string", R"("destinationUniqueID": "7")",
                       "sessions[0].destinationUniqueID", "found string"),
        sessionFailure("name_number", R"("name": 5)", "sessions[0].name",
                       "expected a string, found 5"),
        sessionFailure("bonjour_name_array", R"("bonjourName": [])", "sessions[0].bonjourName",
                       "found array"),
        sessionFailure("activate_as_string", R"("activateOnLaunch": "true")",
                       "sessions[0].activateOnLaunch", "found string"),
        sessionFailure("activate_as_number", R"("activateOnLaunch": 1)",
                       "sessions[0].activateOnLaunch", "found 1"),
        sessionFailure("peers_object", R"("peers": {})", "sessions[0].peers", "found object"),
        sessionFailure("peer_not_object", R"("peers": ["Pi"])", "sessions[0].peers[0]",
                       "found string"),
        FailureCase{"id_not_uuid", document(R"({"id": "session-1"})"), "sessions[0].id",
                    "session-1"},
        FailureCase{"id_without_hyphens", document(R"({"id": "0f8fad5bd9cb469fa16570867728950e"})"),
                    "sessions[0].id", "UUID"},
        FailureCase{"id_number", document(R"({"id": 12})"), "sessions[0].id", "found 12"}),
    test::ByCaseName{});

INSTANTIATE_TEST_SUITE_P(
    Peer, DecodeFailure,
    testing::Values(
        FailureCase{
            "peer_without_id",
            document(sessionWithPeer(R"({"name": "Pi", "target": {"bonjour": {"name": "Pi"}}})")),
            "sessions[0].peers[0].id", "required key is missing"},
        FailureCase{"peer_without_name",
                    document(sessionWithPeer(R"({"id": ")" + peerIDText +
                                             R"(", "target": {"bonjour": {"name": "Pi"}}})")),
                    "sessions[0].peers[0].name", "required key is missing"},
        FailureCase{"peer_without_target",
                    document(sessionWithPeer(R"({"id": ")" + peerIDText + R"(", "name": "Pi"})")),
                    targetPath, "required key is missing"},
        FailureCase{"peer_id_null", document(sessionWithPeer(R"({"id": null, "name": "Pi",
                        "target": {"bonjour": {"name": "Pi"}}})")),
                    "sessions[0].peers[0].id", "expected a string, found null"},
        FailureCase{"peer_name_null",
                    document(sessionWithPeer(R"({"id": ")" + peerIDText + R"(", "name": null,
                        "target": {"bonjour": {"name": "Pi"}}})")),
                    "sessions[0].peers[0].name", "found null"},
        FailureCase{
            "second_peer_of_third_session",
            document("{}, {}, " +
                     sessionWith(R"("peers": [)" + peerWithTarget(R"({"bonjour": {"name": "A"}})") +
                                 R"(, {"id": ")" + peerIDText + R"(", "name": 3, "target": {}}])")),
            "sessions[2].peers[1].name", "found 3"}),
    test::ByCaseName{});

INSTANTIATE_TEST_SUITE_P(
    Target, DecodeFailure,
    testing::Values(
        targetFailure("both_keys",
                      R"({"bonjour": {"name": "A"}, "address": {"host": "h", "port": 1}})",
                      targetPath, keyCountMessage),
        targetFailure("no_keys", "{}", targetPath, keyCountMessage),
        targetFailure("only_unknown_keys", R"({"Bonjour": {"name": "A"}})", targetPath,
                      keyCountMessage),
        targetFailure("null_second_key_still_counts",
                      R"({"bonjour": {"name": "A"}, "address": null})", targetPath,
                      keyCountMessage),
        targetFailure("target_string", R"("Studio")", targetPath, "expected an object"),
        targetFailure("bonjour_null", R"({"bonjour": null})", targetPath + ".bonjour",
                      "expected an object, found null"),
        targetFailure("bonjour_without_name", R"({"bonjour": {}})", targetPath + ".bonjour.name",
                      "required key is missing"),
        targetFailure("bonjour_name_number", R"({"bonjour": {"name": 1}})",
                      targetPath + ".bonjour.name", "found 1"),
        targetFailure("address_without_host", R"({"address": {"port": 5004}})",
                      targetPath + ".address.host", "required key is missing"),
        targetFailure("address_without_port", R"({"address": {"host": "h"}})",
                      targetPath + ".address.port", "required key is missing"),
        targetFailure("address_host_number", R"({"address": {"host": 10, "port": 5004}})",
                      targetPath + ".address.host", "found 10"),
        targetFailure("address_port_above_range", R"({"address": {"host": "h", "port": 70000}})",
                      targetPath + ".address.port", "found 70000"),
        targetFailure("address_port_string", R"({"address": {"host": "h", "port": "5004"}})",
                      targetPath + ".address.port", "found string"),
        FailureCase{"target_of_third_session",
                    document("{}, {}, " + sessionWithPeer(peerWithTarget("{}"))),
                    "sessions[2].peers[0].target", keyCountMessage}),
    test::ByCaseName{});

struct RoundTripCase {
    std::string name;
    AppConfig config;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, KeepsEveryField) {
    const std::string text = ConfigJSON::encode(GetParam().config);
    EXPECT_EQ(decoded(text), GetParam().config) << text;
}

SessionConfig withUniqueIDs(SessionConfig session, std::int32_t source, std::int32_t destination) {
    session.sourceUniqueID = source;
    session.destinationUniqueID = destination;
    return session;
}

PeerConfig peer(std::string name, PeerTarget target) {
    return PeerConfig{UUID::random(), std::move(name), std::move(target)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrip,
    testing::Values(
        RoundTripCase{"no_sessions", AppConfig{}},
        RoundTripCase{"defaults", AppConfig{{SessionConfig{}}}},
        RoundTripCase{
            "empty_texts_port_zero_negative_ids",
            AppConfig{{withUniqueIDs(SessionConfig{UUID::random(),
                                                   "",
                                                   "",
                                                   0,
                                                   false,
                                                   JoinPolicy::noOne,
                                                   {peer("", PeerTarget::bonjour("")),
                                                    peer("", PeerTarget::address("", 0))}},
                                     -1, INT32_MIN)}}},
        RoundTripCase{
            "highest_values",
            AppConfig{
                {withUniqueIDs(SessionConfig{UUID::random(),
                                             "S",
                                             "B",
                                             65535,
                                             true,
                                             JoinPolicy::listedPeers,
                                             {peer("P", PeerTarget::address("h", 65535))}},
                               INT32_MAX, INT32_MAX)}}},
        RoundTripCase{"texts_that_need_escaping",
                      AppConfig{{SessionConfig{UUID::random(),
                                               "Quote \" back \\ slash",
                                               "\tTab\nline\x01",
                                               5004,
                                               true,
                                               JoinPolicy::anyone,
                                               {peer("Bühne 🎹", PeerTarget::bonjour("Stüdio"))}}}}},
        RoundTripCase{"ipv6_host_with_interface",
                      AppConfig{{SessionConfig{
                          .peers = {peer("v6", PeerTarget::address("fe80::1%eth0", 5004))}}}}},
        RoundTripCase{
            "several_sessions_and_peers_in_order",
            AppConfig{{SessionConfig{.name = "B",
                                     .peers = {peer("2", PeerTarget::bonjour("x")),
                                               peer("1", PeerTarget::bonjour("x"))}},
                       SessionConfig{.name = "A", .whoMayConnect = JoinPolicy::noOne},
                       SessionConfig{.name = "B", .whoMayConnect = JoinPolicy::listedPeers}}}}),
    test::ByCaseName{});

TEST(ConfigJSON, WritesEveryKeySortedWithUpperCaseUUIDs) {
    const AppConfig config{{SessionConfig{
        .id = sessionID,
        .name = "Stage",
        .whoMayConnect = JoinPolicy::listedPeers,
        .peers = {PeerConfig{peerID, "Pi", PeerTarget::address("10.0.0.2", 5006)},
                  PeerConfig{sessionID, "Mac", PeerTarget::bonjour("Studio")}},
    }}};
    EXPECT_EQ(ConfigJSON::encode(config), R"({
  "sessions": [
    {
      "activateOnLaunch": true,
      "bonjourName": "",
      "destinationUniqueID": 0,
      "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "name": "Stage",
      "peers": [
        {
          "id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
          "name": "Pi",
          "target": {
            "address": {
              "host": "10.0.0.2",
              "port": 5006
            }
          }
        },
        {
          "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
          "name": "Mac",
          "target": {
            "bonjour": {
              "name": "Studio"
            }
          }
        }
      ],
      "port": 5004,
      "sourceUniqueID": 0,
      "whoMayConnect": "listedPeers"
    }
  ]
}
)");
}

// A name taken from the network need not be valid UTF-8; it must not make the
// configuration impossible to save.
TEST(ConfigJSON, TextThatIsNotUTF8IsWrittenWithReplacementCharacters) {
    const AppConfig config{{SessionConfig{.name = "Bad \xFF name",
                                          .peers = {peer("\xC3", PeerTarget::bonjour("ok"))}}}};
    const AppConfig read = decoded(ConfigJSON::encode(config));
    ASSERT_EQ(read.sessions.size(), 1u);
    EXPECT_EQ(read.sessions[0].name, "Bad \xEF\xBF\xBD name");
    EXPECT_EQ(read.sessions[0].peers.at(0).name, "\xEF\xBF\xBD");
}

} // namespace
} // namespace velloway
