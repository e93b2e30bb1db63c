// MIDI both ways, clock synchronisation and latency, silence limits and receiver feedback.

#include "SessionFixture.h"
#include "helpers/CaseName.h"
#include "helpers/Hex.h"

namespace velloway {
namespace {

using test::hex;
using Link = RTPSession::PeerLink;

class RTPSessionData : public test::SessionFixture {
protected:
    const SocketAddress mac = address("192.168.1.20");
    const SocketAddress pi = address("192.168.1.30");

    // Connects a configured peer by this session's own invitation; returns the time it did.
    double connectInvitedPeer(std::uint32_t ssrc = 0xBEEF) {
        resolver->addresses.insert_or_assign("192.168.1.20:5004", mac);
        start({peer("Mac", PeerTarget::address("192.168.1.20", 5004))});
        resolveAndInvite();
        acceptInvitation(link(), mac, ssrc, "Mac");
        return clock.now;
    }

    void receiveData(const SocketAddress& from, std::uint32_t ssrc, std::uint16_t sequence,
                     const Bytes& list, const Bytes& journal = {}) {
        session->handle(RTPMIDI::packet(list, sequence, 0, ssrc, journal), from.withPort(5005),
                        true);
    }

    // The data packets sent, with the journal each carries (none without the J flag).
    struct SentData {
        std::uint16_t sequence = 0;
        std::string list;
        std::optional<RecoveryJournal> journal;
        double at = 0;
    };
    std::vector<SentData> sentData() const {
        std::vector<SentData> packets;
        for (const auto& datagram : transport->sent) {
            const auto header = RTPMIDI::header(datagram.bytes);
            if (!datagram.data || !header) {
                continue;
            }
            const auto journal = RTPMIDI::journal(datagram.bytes, *header);
            const ByteView payload(datagram.bytes);
            const std::size_t listStart = header->payloadStart + 1;
            const std::size_t listEnd = datagram.bytes.size() - (journal ? journal->size() : 0);
            packets.push_back(
                {header->sequence, test::toHex(payload.subspan(listStart, listEnd - listStart)),
                 journal ? RecoveryJournal::parse(*journal) : std::nullopt, datagram.at});
        }
        return packets;
    }
    void feedbackFromMac(std::uint16_t sequence) {
        receive(C{C::ReceiverFeedback{0xBEEF, sequence}}, mac, false);
    }

    // When each sync with count 0 was sent, relative to `start`.
    std::vector<double> syncOffsets(double start) const {
        std::vector<double> offsets;
        for (const auto& [sync, datagram] : transport->commands<C::Sync>()) {
            EXPECT_EQ(sync.count, 0);
            offsets.push_back(datagram.at - start);
        }
        return offsets;
    }
};

TEST_F(RTPSessionData, SendWithoutReadyParticipantsSendsNothing) {
    start();
    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac, false); // half-open only
    const auto sequence = session->participants().at(0xBEEF).sendSequence;
    transport->sent.clear();
    session->send({hex("903C40")});
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_EQ(session->participants().at(0xBEEF).sendSequence, sequence);
}

TEST_F(RTPSessionData, SendsOneListToEveryReadyParticipant) {
    start();
    random.next = 65535; // the first participant's sequence wraps
    joinFrom(mac, 0xBEEF, "Mac");
    joinFrom(pi, 0x3333, "Pi");
    transport->sent.clear();
    clock.now = 12.5;
    session->send({hex("903C40"), hex("803C00")});
    ASSERT_EQ(transport->sent.size(), 2u);
    for (const auto& datagram : transport->sent) {
        EXPECT_TRUE(datagram.data);
        const auto header = RTPMIDI::header(datagram.bytes);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->ssrc, ourSSRC);
        EXPECT_EQ(header->timestamp, 125000u);
        const ByteView payload(datagram.bytes);
        EXPECT_EQ(test::toHex(payload.subspan(header->payloadStart)), "07 90 3C 40 00 80 3C 00");
    }
    EXPECT_EQ(session->participants().at(0xBEEF).sendSequence, 0);
    EXPECT_EQ(session->participants().at(0x3333).sendSequence, 1);
}

// Each packet's journal describes the packets before it since the last one the participant
// confirmed; feedback on a packet never sent confirms nothing.
TEST_F(RTPSessionData, PacketsCarryTheJournalOfWhatTheParticipantHasNotConfirmed) {
    start();
    random.next = 100;
    joinFrom(mac, 0xBEEF, "Mac");
    const std::uint16_t first = session->participants().at(0xBEEF).sendSequence;
    transport->sent.clear();
    session->send({hex("903C64")});
    session->send({hex("B00720")});
    feedbackFromMac(first);
    session->send({hex("803C00")});
    feedbackFromMac(static_cast<std::uint16_t>(first + 500)); // not sent yet
    session->send({hex("C005")});
    feedbackFromMac(static_cast<std::uint16_t>(first + 3));
    session->send({hex("E00040")});

    const auto packets = sentData();
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(packets[0].journal, std::nullopt) << "nothing came before the first packet";
    ASSERT_TRUE(packets[1].journal);
    EXPECT_EQ(packets[1].journal->checkpoint, first);
    const auto& noteOn = packets[1].journal->channels.at(0).notes;
    ASSERT_TRUE(noteOn);
    EXPECT_EQ(noteOn->logs, (std::vector<RecoveryJournal::NoteLog>{{false, 60, true, 100}}));
    ASSERT_TRUE(packets[2].journal);
    EXPECT_EQ(packets[2].journal->checkpoint, first + 1) << "feedback confirmed the note";
    EXPECT_FALSE(packets[2].journal->channels.at(0).notes);
    EXPECT_TRUE(packets[2].journal->channels.at(0).controllers);
    ASSERT_TRUE(packets[3].journal);
    EXPECT_EQ(packets[3].journal->checkpoint, first + 1) << "feedback from the future is ignored";
    EXPECT_EQ(packets[4].journal, std::nullopt) << "everything sent is confirmed";
    for (std::size_t index = 0; index < packets.size(); ++index) {
        EXPECT_EQ(packets[index].sequence, first + index);
    }
}

// Every datagram fits 1472 bytes: a journal whose last packet's changes alone would not fit
// beside a long command list is left out, and the next journal starts from that packet.
TEST_F(RTPSessionData, EveryDatagramFitsOneUnfragmentedFrame) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    transport->sent.clear();
    std::vector<Bytes> controllers;
    for (int channel = 0; channel < 16; ++channel) {
        for (int number = 1; number <= 15; ++number) {
            controllers.push_back({static_cast<std::uint8_t>(0xB0 | channel),
                                   static_cast<std::uint8_t>(number), 0x40});
        }
    }
    session->send(controllers); // one packet, and a journal of about 550 bytes after it
    Bytes sysex(980, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    session->send({sysex, hex("903C64")});
    session->send({hex("B00101")});

    for (const auto& datagram : transport->sent) {
        EXPECT_LE(datagram.bytes.size(), RTPMIDI::maxDatagramBytes);
    }
    const auto packets = sentData();
    ASSERT_GE(packets.size(), 3u);
    const auto& withSysex = packets[packets.size() - 2];
    const auto& last = packets.back();
    EXPECT_FALSE(withSysex.journal) << "no room beside the System Exclusive";
    ASSERT_TRUE(last.journal);
    EXPECT_EQ(last.journal->checkpoint, withSysex.sequence);
    EXPECT_TRUE(last.journal->channels.at(0).notes) << "the note of the packet before";
}

// After the last MIDI, journal-only packets follow at doubling intervals until the
// participant confirms what it was sent, or a few went unanswered.
TEST_F(RTPSessionData, GuardPacketsFollowTheLastMIDIUntilConfirmed) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    advance(1);
    transport->sent.clear();
    const double sentAt = clock.now;
    session->send({hex("903C64")});
    advance(20);
    std::vector<double> unanswered;
    for (const auto& packet : sentData()) {
        if (packet.list.empty()) {
            EXPECT_TRUE(packet.journal);
            unanswered.push_back(packet.at - sentAt);
        }
    }
    EXPECT_EQ(unanswered, (std::vector<double>{0.25, 0.75, 1.75, 3.75, 5.75, 7.75, 9.75, 11.75}));

    transport->sent.clear();
    session->send({hex("803C00")});
    advance(0.25);
    ASSERT_EQ(sentData().size(), 2u);
    feedbackFromMac(sentData().back().sequence);
    advance(10);
    EXPECT_EQ(sentData().size(), 2u) << "no guard packet after the feedback";
}

TEST_F(RTPSessionData, LargeSysexGoesOutInSegmentsWithConsecutiveSequences) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    transport->sent.clear();
    Bytes sysex(2500, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    const auto first = session->participants().at(0xBEEF).sendSequence;
    session->send({sysex});
    ASSERT_EQ(transport->sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RTPMIDI::header(transport->sent[i].bytes)->sequence,
                  static_cast<std::uint16_t>(first + i));
    }
}

TEST_F(RTPSessionData, SequenceAdvancesWithoutTransport) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    transport.reset();
    const auto before = session->participants().at(0xBEEF).sendSequence;
    session->send({hex("903C40")});
    EXPECT_EQ(session->participants().at(0xBEEF).sendSequence,
              static_cast<std::uint16_t>(before + 1));
}

// A System Exclusive message of `size` bytes, F0 and F7 included.
Bytes sysexOf(std::size_t size) {
    Bytes sysex(size, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    return sysex;
}

using Unsent = std::pair<std::size_t, SendResult>; // messages, and why

struct UnsentCase {
    std::string name;
    std::vector<Bytes> midi;
    std::vector<SendResult> results; // of the data packets, in order
    std::vector<Unsent> told;
};

class RTPSessionUnsent : public RTPSessionData, public testing::WithParamInterface<UnsentCase> {
protected:
    std::vector<Unsent> told;
};

// The messages of a data packet the system did not send are told with the reason, each once,
// however many pieces of it went unsent.
TEST_P(RTPSessionUnsent, TellsEachMessageOfAnUnsentPacketOnce) {
    start();
    session->onUnsentMIDI = [this](std::size_t messages, SendResult why) {
        told.emplace_back(messages, why);
    };
    joinFrom(mac, 0xBEEF, "Mac");
    transport->sent.clear();
    transport->results.assign(GetParam().results.begin(), GetParam().results.end());
    session->send(GetParam().midi);
    EXPECT_EQ(transport->sent.size(), GetParam().results.size());
    EXPECT_EQ(told, GetParam().told);
}

const std::vector<Bytes> controllers300(300, hex("B00740")); // 250 fit the first packet

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionUnsent,
    testing::ValuesIn(std::vector<UnsentCase>{
        {"every_message_of_the_packet",
         {hex("903C40"), hex("803C00")},
         {SendResult::queueFull},
         {{2, SendResult::queueFull}}},
        {"only_those_of_the_unsent_packet",
         controllers300,
         {SendResult::sent, SendResult::noBuffers},
         {{50, SendResult::noBuffers}}},
        {"sysex_unsent_in_every_piece",
         {sysexOf(2500)},
         {SendResult::queueFull, SendResult::queueFull, SendResult::queueFull},
         {{1, SendResult::queueFull}}},
        {"sysex_without_its_first_piece",
         {sysexOf(2500)},
         {SendResult::failed, SendResult::sent, SendResult::sent},
         {{1, SendResult::failed}}},
        {"note_after_a_sent_sysex",
         {sysexOf(2500), hex("903C40")},
         {SendResult::sent, SendResult::sent, SendResult::sent, SendResult::queueFull},
         {{1, SendResult::queueFull}}},
        {"sysex_and_the_note_after_it",
         {sysexOf(2500), hex("903C40")},
         {SendResult::sent, SendResult::queueFull, SendResult::queueFull, SendResult::queueFull},
         {{1, SendResult::queueFull}, {1, SendResult::queueFull}}},
        {"nothing_when_all_is_sent", {hex("903C40")}, {SendResult::sent}, {}},
    }),
    test::ByCaseName{});

// Each participant that misses a message is told; packets without MIDI (guard packets,
// commands) are never told.
TEST_F(RTPSessionData, UnsentMIDIIsToldForEachParticipantAndOnlyForMIDI) {
    start();
    std::vector<Unsent> told;
    session->onUnsentMIDI = [&told](std::size_t messages, SendResult why) {
        told.emplace_back(messages, why);
    };
    joinFrom(mac, 0xBEEF, "Mac");
    joinFrom(pi, 0x3333, "Pi");
    transport->results.assign({SendResult::queueFull, SendResult::queueFull});
    session->send({hex("903C40")});
    EXPECT_EQ(told, (std::vector<Unsent>{{1, SendResult::queueFull}, {1, SendResult::queueFull}}));

    told.clear();
    transport->sent.clear();
    transport->results.assign(100, SendResult::failed);
    advance(20);
    EXPECT_FALSE(sentData().empty()) << "guard packets and syncs went out";
    EXPECT_TRUE(told.empty());
}

TEST_F(RTPSessionData, ReceivedPacketsReachOnMIDIOnlyFromReadyParticipants) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    receive(C{C::Invitation{7, 0x3333, "Pi"}}, pi, false); // half-open
    receiveData(mac, 0xBEEF, 10, hex("903C40 00 3E40"));
    receiveData(pi, 0x3333, 11, hex("903C40"));
    receiveData(mac, 0x9999, 12, hex("903C40")); // unknown SSRC
    receiveData(pi, 0xBEEF, 13, hex("B00740"));  // someone else using the SSRC
    EXPECT_EQ(received, (std::vector<Bytes>{hex("903C40"), hex("903E40")}));
    EXPECT_EQ(session->participants().at(0xBEEF).lastReceivedSequence, 10);
}

struct SequenceCase {
    std::string name;
    std::vector<std::pair<std::uint16_t, std::string>> packets; // sequence, command list
    std::vector<std::string> delivered;
};

class RTPSessionSequences : public RTPSessionData,
                            public testing::WithParamInterface<SequenceCase> {};

TEST_P(RTPSessionSequences, DeliversEachPacketOnceAndNoSplicedSysex) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    for (const auto& [sequence, list] : GetParam().packets) {
        receiveData(mac, 0xBEEF, sequence, hex(list));
    }
    std::vector<Bytes> expected;
    for (const std::string& message : GetParam().delivered) {
        expected.push_back(hex(message));
    }
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionSequences,
    testing::ValuesIn(std::vector<SequenceCase>{
        {"next_segment_completes_sysex", {{10, "F00102F0"}, {11, "F70506F7"}}, {"F001020506F7"}},
        {"lost_segment_drops_open_sysex", {{10, "F00102F0"}, {12, "F70506F7"}}, {}},
        // A loss no journal repairs ends the notes sounding first.
        {"lost_segment_drops_running_status",
         {{10, "F001F0 00 903C40"}, {12, "3E40"}},
         {"903C40", "803C40"}},
        {"gap_without_journal_ends_the_notes_sounding",
         {{10, "903C40"}, {13, "803C00"}},
         {"903C40", "803C40", "803C00"}},
        {"repeated_packet_once", {{10, "903C40"}, {10, "903C40"}}, {"903C40"}},
        {"late_packet_gives_only_its_system_messages",
         {{50, "903C40"}, {60, "913C40"}, {55, "923C40 00 F8"}, {55, "923C40 00 F8"}},
         {"903C40", "803C40", "913C40", "F8"}},
        {"hundred_behind_is_old", {{200, "903C40"}, {100, "913C40"}}, {"903C40"}},
        {"further_behind_is_a_restart_once_the_next_follows",
         {{200, "903C40"}, {50, "913C40"}, {51, "923C40"}},
         {"903C40", "923C40"}},
        {"far_ahead_alone_is_ignored", {{200, "903C40"}, {5000, "913C40"}}, {"903C40"}},
        {"restart_drops_open_sysex", {{5000, "F00102F0"}, {0, "F70506F7"}}, {}},
        {"wrap_completes_sysex", {{65535, "F00102F0"}, {0, "F70506F7"}}, {"F001020506F7"}},
        {"lost_segment_across_wrap", {{65535, "F00102F0"}, {1, "F70506F7"}}, {}},
        {"old_across_wrap_dropped", {{2, "903C40"}, {65500, "913C40"}}, {"903C40"}},
        {"repeat_across_wrap_once",
         {{65535, "903C40"}, {0, "913C40"}, {65535, "903C40"}},
         {"903C40", "913C40"}},
    }),
    test::ByCaseName{});

struct JournalCase {
    std::string name;
    // Sequence, command list and the journal after it (none when empty).
    std::vector<std::tuple<std::uint16_t, std::string, std::string>> packets;
    std::vector<std::string> delivered;
};

class RTPSessionJournals : public RTPSessionData,
                           public testing::WithParamInterface<JournalCase> {};

// After a loss, the next packet's journal puts the receiver right before its own MIDI plays.
TEST_P(RTPSessionJournals, RepairWhatALossLeftWrong) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    for (const auto& [sequence, list, journal] : GetParam().packets) {
        receiveData(mac, 0xBEEF, sequence, hex(list), hex(journal));
    }
    std::vector<Bytes> expected;
    for (const std::string& message : GetParam().delivered) {
        expected.push_back(hex(message));
    }
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RTPSessionJournals,
    testing::ValuesIn(std::vector<JournalCase>{
        // Journal "20 000A | 00 06 08 | 00 77 08": since packet 10, note 60 went off.
        {"lost_note_off_is_sent",
         {{10, "903C40", ""}, {12, "903E40", "20000A 000608 0077 08"}},
         {"903C40", "803C40", "903E40"}},
        {"note_already_off_stays_quiet",
         {{10, "903C40", ""}, {11, "803C00", ""}, {13, "903E40", "20000A 000608 0077 08"}},
         {"903C40", "803C00", "903E40"}},
        {"checkpoint_after_the_loss_ends_the_notes_sounding",
         {{10, "903C40", ""}, {12, "903E40", "20000C 000608 0077 08"}},
         {"903C40", "803C40", "903E40"}},
        {"first_packet_journal_repairs_what_came_before",
         {{12, "903C40", "20000A 0009C0 050000 000764"}},
         {"C005", "B00764", "903C40"}},
        {"journal_without_a_loss_is_not_applied",
         {{10, "903C40", ""}, {11, "903E40", "20000A 000608 0077 08"}},
         {"903C40", "903E40"}},
        // Program 5 and volume 100 since packet 10.
        {"lost_program_and_controller_are_sent",
         {{10, "B00740", ""}, {12, "903C40", "20000A 0009C0 050000 000764"}},
         {"B00740", "C005", "B00764", "903C40"}},
        // Note 62 went on at 100 since packet 10 and may still sound (Y).
        {"missed_note_on_that_may_sound_is_played",
         {{10, "B00740", ""}, {12, "B00741", "20000A 000708 01F0 3EE4"}},
         {"B00740", "903E64", "B00741"}},
        {"missed_note_on_too_late_stays_quiet",
         {{10, "B00740", ""}, {12, "B00741", "20000A 000708 01F0 3E64"}},
         {"B00740", "B00741"}},
        {"malformed_journal_ends_the_notes_sounding_and_the_packet_plays",
         {{10, "903C40", ""}, {12, "903E40", "20000A 000908 00"}},
         {"903C40", "803C40", "903E40"}},
    }),
    test::ByCaseName{});

TEST_F(RTPSessionData, SyncFromAnyoneIsAnswered) {
    start();
    clock.now = 2;
    receive(C{C::Sync{0x9999, 0, {1234, 0, 0}}}, pi.withPort(5005), true);
    const auto answers = transport->commands<C::Sync>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, (C::Sync{ourSSRC, 1, {1234, 20000, 0}}));
    EXPECT_EQ(answers[0].second.to, pi.withPort(5005));
    EXPECT_TRUE(answers[0].second.data);

    transport->sent.clear();
    receive(C{C::Sync{0x9999, 1, {15000, 17000, 0}}}, pi, false);
    EXPECT_EQ(transport->commands<C::Sync>().at(0).first,
              (C::Sync{ourSSRC, 2, {15000, 17000, 20000}}));
    EXPECT_FALSE(transport->commands<C::Sync>().at(0).second.data);
}

TEST_F(RTPSessionData, InvitedPeerIsSynchronisedOnScheduleAndLatencyMeasured) {
    const double connectedAt = connectInvitedPeer();
    advance(32);
    EXPECT_EQ(syncOffsets(connectedAt),
              (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 11.75, 21.75, 31.75}));

    // The answer to the last count-0 sync arrives 0.05 s after it: 25 ms one way.
    const auto syncs = transport->commands<C::Sync>();
    const std::uint64_t t1 = syncs.back().first.timestamps.at(0);
    const double sentAt = syncs.back().second.at;
    const auto answerAfter = [&](double seconds, std::uint64_t echoed) {
        clock.now = sentAt + seconds;
        receive(C{C::Sync{0xBEEF, 1, {echoed, 0, 0}}}, mac.withPort(5005), true);
        return *session->participants().at(0xBEEF).latencyMs;
    };
    changes = 0;
    EXPECT_NEAR(answerAfter(0.05, t1), 25, 0.1);
    EXPECT_EQ(changes, 1);
    // Less than a millisecond of change is not announced; a full one is.
    EXPECT_NEAR(answerAfter(0.049, t1), 24.5, 0.1);
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(answerAfter(0.046, t1), 23, 0.1);
    EXPECT_EQ(changes, 2);
    // A clock that went backwards leaves the latency alone.
    EXPECT_NEAR(answerAfter(-1, t1), 23, 0.1);
    // So does an answer that does not echo the last count-0 sync: an older one, or garbage.
    EXPECT_NEAR(answerAfter(0.05, syncs.front().first.timestamps.at(0)), 23, 0.1);
    EXPECT_NEAR(answerAfter(0.05, 7), 23, 0.1);
    EXPECT_EQ(changes, 2);
}

TEST_F(RTPSessionData, SyncsAndFeedbackFromAnotherHostNeitherMeasureNorKeepAlive) {
    connectInvitedPeer();
    session->tick(); // the first count-0 sync
    const std::uint64_t t1 = transport->commands<C::Sync>().back().first.timestamps.at(0);
    const double lastHeard = session->participants().at(0xBEEF).lastHeard;
    clock.now += 0.01;
    receive(C{C::Sync{0xBEEF, 1, {t1, 0, 0}}}, pi.withPort(5005), true);
    receive(C{C::Sync{0xBEEF, 0, {1, 0, 0}}}, pi.withPort(5005), true);
    receive(C{C::Sync{0xBEEF, 2, {1, 2, 3}}}, pi.withPort(5005), true);
    receive(C{C::ReceiverFeedback{0xBEEF, 1}}, pi, false);
    const auto& remote = session->participants().at(0xBEEF);
    EXPECT_FALSE(remote.latencyMs.has_value());
    EXPECT_EQ(remote.lastHeard, lastHeard);
}

TEST_F(RTPSessionData, ParticipantThatInvitedUsGetsALatencyFromItsClosingSync) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    receive(C{C::Sync{0xBEEF, 0, {1, 0, 0}}}, mac.withPort(5005), true);
    const std::uint64_t t2 = transport->commands<C::Sync>().back().first.timestamps.at(1);
    clock.now += 0.5;
    receive(C{C::Sync{0xBEEF, 2, {1, t2 + 1, 0}}}, mac.withPort(5005), true);
    receive(C{C::Sync{0xBEEF, 2, {1, t2, 0}}}, pi.withPort(5005), true);
    EXPECT_FALSE(session->participants().at(0xBEEF).latencyMs.has_value())
        << "another t2, or another host";
    changes = 0;
    receive(C{C::Sync{0xBEEF, 2, {1, t2, 0}}}, mac.withPort(5005), true);
    EXPECT_NEAR(*session->participants().at(0xBEEF).latencyMs, 250, 0.1);
    EXPECT_EQ(changes, 1);
    EXPECT_NEAR(*session->participantStatuses().at(0).latencyMs, 250, 0.1);
}

TEST_F(RTPSessionData, SilentInvitedPeerIsRemovedAfter35Seconds) {
    connectInvitedPeer();
    const double lastHeard = session->participants().at(0xBEEF).lastHeard;
    transport->sent.clear();
    advance(35);
    EXPECT_TRUE(session->participants().contains(0xBEEF)) << "exactly 35 s is not more";
    advance(0.25);
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    EXPECT_EQ(clock.now - lastHeard, 35.25);
    EXPECT_EQ(transport->commands<C::Bye>().size(), 1u);
    EXPECT_EQ(logs.back(), "Mac stopped answering");
    EXPECT_EQ(link().lastError, "Mac stopped answering");
    EXPECT_EQ(link().state, Link::State{Link::Waiting{clock.now + 1}});
}

TEST_F(RTPSessionData, IncomingParticipantIsProbedThenRemovedAfter60Seconds) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    const double joined = clock.now;
    transport->sent.clear();
    advance(60);
    EXPECT_EQ(syncOffsets(joined), (std::vector<double>{15.25, 25.25, 35.25, 45.25, 55.25}));
    EXPECT_TRUE(session->participants().contains(0xBEEF));
    advance(0.25);
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    EXPECT_EQ(clock.now - joined, 60.25);
    EXPECT_EQ(transport->commands<C::Bye>().size(), 1u);
    EXPECT_EQ(logs.back(), "Mac stopped answering");
}

TEST_F(RTPSessionData, AnsweredProbesKeepAnIncomingParticipant) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    for (int i = 0; i < 12; ++i) {
        advance(10);
        receive(C{C::Sync{0xBEEF, 2, {1, 2, 3}}}, mac.withPort(5005), true);
    }
    EXPECT_TRUE(session->participants().contains(0xBEEF));
}

TEST_F(RTPSessionData, HalfOpenParticipantDisappearsSilentlyAfter10Seconds) {
    start();
    receive(C{C::Invitation{7, 0xBEEF, "Mac"}}, mac, false);
    transport->sent.clear();
    advance(10);
    EXPECT_TRUE(session->participants().contains(0xBEEF));
    advance(0.25);
    EXPECT_FALSE(session->participants().contains(0xBEEF));
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(logs.empty());
}

TEST_F(RTPSessionData, ReceiverFeedbackIsBatchedOncePerSecond) {
    start();
    joinFrom(mac, 0xBEEF, "Mac");
    advance(1); // one feedback pass without data
    transport->sent.clear();
    receiveData(mac, 0xBEEF, 40, hex("903C40"));
    receiveData(mac, 0xBEEF, 41, hex("903C40"));
    receiveData(mac, 0xBEEF, 42, hex("903C40"));
    advance(1);
    const auto feedback = transport->commands<C::ReceiverFeedback>();
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_EQ(feedback[0].first, (C::ReceiverFeedback{ourSSRC, 42}));
    EXPECT_EQ(feedback[0].second.to, mac);
    EXPECT_FALSE(feedback[0].second.data);
    transport->sent.clear();
    advance(2);
    EXPECT_TRUE(transport->commands<C::ReceiverFeedback>().empty());
}

} // namespace
} // namespace velloway
