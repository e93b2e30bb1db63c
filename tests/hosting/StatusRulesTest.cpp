#include "hosting/StatusRules.h"

#include "helpers/CaseName.h"

#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloway {
namespace {

using namespace std::chrono_literals;

struct Peer {
    std::string name;
    bool connected = false;
};

// A session status with the given peers (in order) and `participants` anonymous participants.
SessionStatus session(bool enabled, bool running, const std::vector<Peer>& peers = {},
                      std::size_t participants = 0, std::optional<std::string> problem = {},
                      std::string name = "Studio") {
    SessionStatus status;
    status.id = UUID::random();
    status.name = std::move(name);
    status.enabled = enabled;
    status.running = running;
    status.problem = std::move(problem);
    for (const Peer& peer : peers) {
        PeerStatus entry;
        entry.id = UUID::random();
        entry.name = peer.name;
        entry.target = peer.name + ".local:5004";
        entry.connected = peer.connected;
        status.peers.push_back(entry);
    }
    for (std::size_t i = 0; i < participants; ++i) {
        ParticipantStatus entry;
        entry.id = static_cast<std::uint32_t>(0x1000 + i);
        entry.name = "Remote " + std::to_string(i);
        entry.address = "192.168.1." + std::to_string(10 + i) + ":5004";
        status.participants.push_back(entry);
    }
    return status;
}

SessionStatus named(std::string name, SessionStatus status) {
    status.name = std::move(name);
    return status;
}

std::vector<Peer> peers(std::size_t connected, std::size_t waiting) {
    std::vector<Peer> list;
    for (std::size_t i = 0; i < connected + waiting; ++i) {
        list.push_back({"Peer " + std::to_string(i + 1), i < connected});
    }
    return list;
}

// --- The colour of one session ---

struct ColorCase {
    std::string name;
    bool enabled = false;
    bool running = false;
    std::size_t peers = 0;
    std::size_t connected = 0;
    StatusColor expected = StatusColor::off;
};

class StatusRulesColor : public testing::TestWithParam<ColorCase> {};

TEST_P(StatusRulesColor, FollowsTheSwitchThePortsAndThePeers) {
    const auto& row = GetParam();
    EXPECT_EQ(colorName(StatusRules::color(row.enabled, row.running, row.peers, row.connected)),
              colorName(row.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusRulesColor,
    testing::Values(
        ColorCase{"off_not_running", false, false, 0, 0, StatusColor::off},
        ColorCase{"off_while_running_all_connected", false, true, 3, 3, StatusColor::off},
        ColorCase{"off_while_running_without_peers", false, true, 0, 0, StatusColor::off},
        ColorCase{"on_not_running_without_peers", true, false, 0, 0, StatusColor::red},
        ColorCase{"on_not_running_with_peers_connected", true, false, 3, 3, StatusColor::red},
        ColorCase{"running_without_peers", true, true, 0, 0, StatusColor::green},
        ColorCase{"running_none_of_three", true, true, 3, 0, StatusColor::red},
        ColorCase{"running_one_of_three", true, true, 3, 1, StatusColor::yellow},
        ColorCase{"running_two_of_three", true, true, 3, 2, StatusColor::yellow},
        ColorCase{"running_three_of_three", true, true, 3, 3, StatusColor::green},
        ColorCase{"running_one_of_one", true, true, 1, 1, StatusColor::green},
        ColorCase{"running_none_of_one", true, true, 1, 0, StatusColor::red},
        ColorCase{"running_more_connected_than_peers", true, true, 2, 3, StatusColor::green}),
    test::ByCaseName{});

// --- A session's own derived values ---

struct SessionCase {
    std::string name;
    SessionStatus status;
    std::size_t connectedPeers = 0;
    StatusColor color = StatusColor::off;
    std::string summary;
};

class SessionStatusDerived : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionStatusDerived, CountsColoursAndSummarises) {
    const auto& row = GetParam();
    EXPECT_EQ(row.status.connectedPeers(), row.connectedPeers);
    EXPECT_EQ(colorName(row.status.color()), colorName(row.color));
    EXPECT_EQ(row.status.summary(), row.summary);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionStatusDerived,
    testing::Values(
        SessionCase{"default_is_off", SessionStatus{}, 0, StatusColor::off, "Off"},
        SessionCase{"off_hides_problem",
                    session(false, false, {{"Piano", false}}, 0, "Port 5004 is in use"), 0,
                    StatusColor::off, "Off"},
        SessionCase{"off_while_connected", session(false, true, {{"Piano", true}}, 1), 1,
                    StatusColor::off, "Off"},
        SessionCase{"port_busy_reads_the_problem",
                    session(true, false, {}, 0, "Port 5004 is in use"), 0, StatusColor::red,
                    "Port 5004 is in use"},
        SessionCase{
            "problem_shown_over_connected_peers",
            session(true, false, {{"Piano", true}, {"Drums", true}}, 2, "Port 5004 is in use"), 2,
            StatusColor::red, "Port 5004 is in use"},
        SessionCase{"problem_ignored_while_running",
                    session(true, true, {}, 0, "Others on the network can't see this session"), 0,
                    StatusColor::green, "On, waiting for connections"},
        SessionCase{"problem_ignored_while_running_with_peers",
                    session(true, true, {{"Piano", true}}, 1, "Advertising failed"), 1,
                    StatusColor::green, "Connected"},
        SessionCase{"not_running_without_problem_speaks_of_peers",
                    session(true, false, {{"Piano", false}}), 0, StatusColor::red,
                    "Waiting for \u201CPiano\u201D"},
        SessionCase{"no_peers_no_participants", session(true, true), 0, StatusColor::green,
                    "On, waiting for connections"},
        SessionCase{"no_peers_one_participant", session(true, true, {}, 1), 0, StatusColor::green,
                    "1 connection"},
        SessionCase{"no_peers_two_participants", session(true, true, {}, 2), 0, StatusColor::green,
                    "2 connections"},
        SessionCase{"no_peers_twelve_participants", session(true, true, {}, 12), 0,
                    StatusColor::green, "12 connections"},
        SessionCase{"one_peer_connected", session(true, true, {{"Piano", true}}, 1), 1,
                    StatusColor::green, "Connected"},
        SessionCase{"participants_ignored_with_peers", session(true, true, {{"Piano", true}}, 3), 1,
                    StatusColor::green, "Connected"},
        SessionCase{"two_peers_connected", session(true, true, peers(2, 0), 2), 2,
                    StatusColor::green, "All 2 peers connected"},
        SessionCase{"eleven_peers_connected", session(true, true, peers(11, 0), 11), 11,
                    StatusColor::green, "All 11 peers connected"},
        SessionCase{"only_peer_waiting", session(true, true, {{"Piano", false}}), 0,
                    StatusColor::red, "Waiting for \u201CPiano\u201D"},
        SessionCase{"none_of_three_connected", session(true, true, peers(0, 3)), 0,
                    StatusColor::red, "Waiting for 3 peers"},
        SessionCase{"one_of_two_connected",
                    session(true, true, {{"Piano", true}, {"Drums", false}}, 1), 1,
                    StatusColor::yellow, "1 of 2 connected, waiting for \u201CDrums\u201D"},
        SessionCase{"the_waiting_peer_is_first",
                    session(true, true, {{"Drums", false}, {"Piano", true}, {"Bass", true}}, 2), 2,
                    StatusColor::yellow, "2 of 3 connected, waiting for \u201CDrums\u201D"},
        SessionCase{"one_of_three_connected",
                    session(true, true, {{"Piano", false}, {"Drums", true}, {"Bass", false}}, 1), 1,
                    StatusColor::yellow, "1 of 3 connected, waiting for 2 peers"},
        SessionCase{"name_kept_as_given",
                    session(true, true, {{"Keys", true}, {"\u00FCgly name, 2", false}}), 1,
                    StatusColor::yellow,
                    "1 of 2 connected, waiting for \u201C\u00FCgly name, 2\u201D"},
        SessionCase{"lower_case_name_stays_lower_case", session(true, true, {{"piano", false}}), 0,
                    StatusColor::red, "Waiting for \u201Cpiano\u201D"}),
    test::ByCaseName{});

// --- The whole application: overall colour and headline ---

struct OverviewCase {
    std::string name;
    std::vector<SessionStatus> statuses;
    StatusColor overall = StatusColor::red;
    std::string headline;
};

class StatusRulesOverview : public testing::TestWithParam<OverviewCase> {};

TEST_P(StatusRulesOverview, ColoursTheMenuBarAndWordsTheHeadline) {
    const auto& row = GetParam();
    EXPECT_EQ(colorName(StatusRules::overall(row.statuses)), colorName(row.overall));
    EXPECT_EQ(StatusRules::headline(row.statuses), row.headline);
}

// Built on demand rather than as globals: UUID::random must not run during static start-up.
SessionStatus green() {
    return session(true, true, {{"Piano", true}}, 1);
}
SessionStatus yellow() {
    return session(true, true, {{"Piano", true}, {"Drums", false}}, 1);
}
SessionStatus red() {
    return session(true, true, {{"Piano", false}});
}
SessionStatus off() {
    return session(false, false, {{"Piano", false}, {"Drums", false}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusRulesOverview,
    testing::Values(
        OverviewCase{"no_sessions", {}, StatusColor::red, "No sessions set up"},
        OverviewCase{"one_off", {off()}, StatusColor::red, "All sessions are off"},
        OverviewCase{"two_off",
                     {off(), session(false, true, {{"Piano", true}}, 1)},
                     StatusColor::red,
                     "All sessions are off"},
        OverviewCase{"only_session_cannot_start",
                     {named("Stage", session(true, false, {}, 0, "Port 5004 is in use"))},
                     StatusColor::red,
                     "Session can't start"},
        OverviewCase{"only_switched_on_session_cannot_start",
                     {off(), named("Stage", session(true, false)), off()},
                     StatusColor::red,
                     "Session can't start"},
        OverviewCase{"second_of_two_cannot_start",
                     {named("Studio", green()), named("Stage", session(true, false))},
                     StatusColor::yellow,
                     "\u201CStage\u201D can't start"},
        OverviewCase{"first_that_cannot_start_is_named",
                     {named("Studio", green()), named("Stage", session(true, false)),
                      named("Loft", session(true, false))},
                     StatusColor::yellow,
                     "\u201CStage\u201D can't start"},
        OverviewCase{"switched_off_session_not_named",
                     {named("Attic", session(false, false)), named("Stage", session(true, false)),
                      named("Studio", green())},
                     StatusColor::yellow,
                     "\u201CStage\u201D can't start"},
        OverviewCase{"two_cannot_start",
                     {named("Stage", session(true, false)), named("Loft", session(true, false))},
                     StatusColor::red,
                     "\u201CStage\u201D can't start"},
        OverviewCase{"one_peer_connected", {green()}, StatusColor::green, "Peer connected"},
        OverviewCase{"off_session_ignored_among_green",
                     {green(), off(), session(true, true, peers(2, 0), 2)},
                     StatusColor::green,
                     "All 3 peers connected"},
        OverviewCase{"two_green", {green(), green()}, StatusColor::green, "All 2 peers connected"},
        OverviewCase{
            "green_and_red", {green(), red()}, StatusColor::yellow, "1 of 2 peers connected"},
        OverviewCase{
            "red_and_yellow", {red(), yellow()}, StatusColor::yellow, "1 of 3 peers connected"},
        OverviewCase{
            "green_and_yellow", {green(), yellow()}, StatusColor::yellow, "2 of 3 peers connected"},
        OverviewCase{"one_and_two_peers_two_connected",
                     {session(true, true, peers(1, 0), 1), session(true, true, peers(1, 1), 1)},
                     StatusColor::yellow,
                     "2 of 3 peers connected"},
        OverviewCase{"two_red", {red(), red()}, StatusColor::red, "0 of 2 peers connected"},
        OverviewCase{"off_peers_not_counted",
                     {off(), session(true, true, peers(1, 1), 1), off()},
                     StatusColor::yellow,
                     "1 of 2 peers connected"},
        OverviewCase{"twelve_peers",
                     {session(true, true, peers(10, 2), 10)},
                     StatusColor::yellow,
                     "10 of 12 peers connected"},
        OverviewCase{"no_peers_no_participants",
                     {session(true, true), session(true, true)},
                     StatusColor::green,
                     "Waiting for connections"},
        OverviewCase{"no_peers_one_participant",
                     {session(true, true), session(true, true, {}, 1)},
                     StatusColor::green,
                     "1 connection"},
        OverviewCase{"no_peers_two_participants_in_all",
                     {session(true, true, {}, 1), session(true, true, {}, 1)},
                     StatusColor::green,
                     "2 connections"},
        OverviewCase{"off_participants_not_counted",
                     {session(false, true, {}, 4), session(true, true, {}, 1)},
                     StatusColor::green,
                     "1 connection"},
        OverviewCase{"participants_ignored_with_peers",
                     {session(true, true, {}, 5), green()},
                     StatusColor::green,
                     "Peer connected"}),
    test::ByCaseName{});

// --- Equality: a status is published again whenever any part of it changes ---

struct ChangeCase {
    std::string name;
    std::function<void(SessionStatus&)> change;
};

SessionStatus detailed() {
    SessionStatus status = session(true, true, {{"Piano", true}, {"Drums", false}}, 2,
                                   "Others on the network can't see this session");
    status.registeredName = "Studio";
    status.peers[0].address = "192.168.1.20:5004";
    status.peers[0].latencyMs = 1.5;
    status.peers[0].detail = "Connected";
    status.peers[1].detail = "Retrying";
    status.peers[1].retryDate = WallClock::time_point{} + 100s;
    status.participants[0].peerID = status.peers[0].id;
    status.participants[0].latencyMs = 1.5;
    status.participants[1].incoming = true;
    for (int i = 0; i < 3; ++i) {
        status.log.push_back(LogEntry{UUID::random(), WallClock::time_point{} + i * 1s,
                                      "Event " + std::to_string(i)});
    }
    return status;
}

class SessionStatusEquality : public testing::TestWithParam<ChangeCase> {};

TEST_P(SessionStatusEquality, AnyChangeMakesItDifferent) {
    const SessionStatus before = detailed();
    SessionStatus after = before;
    ASSERT_EQ(after, before);
    GetParam().change(after);
    EXPECT_NE(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionStatusEquality,
    testing::Values(
        ChangeCase{"log_entry_text", [](SessionStatus& s) { s.log[1].text = "Event X"; }},
        ChangeCase{"log_entry_date", [](SessionStatus& s) { s.log[2].date += 1ms; }},
        ChangeCase{"log_entry_id", [](SessionStatus& s) { s.log[0].id = UUID::random(); }},
        ChangeCase{"log_entry_added", [](SessionStatus& s) { s.log.push_back(s.log.back()); }},
        ChangeCase{"log_order", [](SessionStatus& s) { std::swap(s.log[0], s.log[1]); }},
        ChangeCase{"peer_order", [](SessionStatus& s) { std::swap(s.peers[0], s.peers[1]); }},
        ChangeCase{"peer_detail", [](SessionStatus& s) { s.peers[1].detail = "Looking up"; }},
        ChangeCase{"peer_latency", [](SessionStatus& s) { s.peers[0].latencyMs = 1.25; }},
        ChangeCase{"peer_address_gone", [](SessionStatus& s) { s.peers[0].address.reset(); }},
        ChangeCase{"peer_retry_date",
                   [](SessionStatus& s) { s.peers[1].retryDate = *s.peers[1].retryDate + 1s; }},
        ChangeCase{"participant_latency",
                   [](SessionStatus& s) { s.participants[0].latencyMs.reset(); }},
        ChangeCase{"participant_direction",
                   [](SessionStatus& s) { s.participants[1].incoming = false; }},
        ChangeCase{"participant_peer", [](SessionStatus& s) { s.participants[0].peerID.reset(); }},
        ChangeCase{"problem", [](SessionStatus& s) { s.problem.reset(); }},
        ChangeCase{"registered_name", [](SessionStatus& s) { s.registeredName = "Studio (2)"; }}),
    test::ByCaseName{});

} // namespace
} // namespace velloway
