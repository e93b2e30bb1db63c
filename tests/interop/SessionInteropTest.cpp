// The engine's network session, run in this process so that MIDI can be played into it and
// its status read, against the independent peer: MIDI of every kind both ways, and the
// latency its clock synchronisation measures.

#include "helpers/CaseName.h"
#include "helpers/Eventually.h"
#include "helpers/Hex.h"
#include "hosting/NetworkSession.h"
#include "interop/InteropFixture.h"
#include "transport/NetworkResolver.h"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace velloway::test {
namespace {

class SessionInteropTest : public InteropTest {
protected:
    ~SessionInteropTest() override {
        queue.sync([this] {
            if (session) {
                session->stop();
            }
            session.reset();
        });
    }

    void startVelloway(const SessionConfig& config) {
        queue.sync([&] {
            session = NetworkSession::create(
                config,
                {.queue = queue, .timers = queue, .resolver = resolver, .advertiser = nullptr});
            session->onReceive = [this](const std::vector<Bytes>& midi) {
                std::lock_guard lock(mutex);
                received.insert(received.end(), midi.begin(), midi.end());
            };
            session->start();
        });
    }

    SessionStatus status() {
        SessionStatus result;
        queue.sync([&] { result = session->status(); });
        return result;
    }

    // Velloway invites the peer configured at its address; both ends are ready for MIDI once
    // the peer has finished its own first clock synchronisation, before which it sends none.
    void connectByVellowaysInvitation() {
        startPeer();
        startVelloway(stage(JoinPolicy::anyone, {peerAtItsAddress()}));
        ASSERT_TRUE(eventually([&] { return status().peers.at(0).connected; }));
        ASSERT_TRUE(peer->waitFor("synced Stage")) << peer->output();
    }

    void connectByThePeersInvitation() {
        startVelloway(stage());
        startPeer(vellowayPort);
        ASSERT_TRUE(eventually([&] { return status().participants.size() == 1; }));
        ASSERT_TRUE(peer->waitFor("synced Stage")) << peer->output();
    }

    void sendFromVelloway(const std::vector<Bytes>& midi) {
        queue.sync([&] { session->send(midi); });
    }

    void sendFromPeer(const std::vector<Bytes>& midi) {
        for (const Bytes& message : midi) {
            peer->send(message);
        }
    }

    // Waits until as many messages as were sent have arrived, then gives them all.
    std::vector<Bytes> receivedByVelloway(std::size_t expected) {
        eventually([&] {
            std::lock_guard lock(mutex);
            return received.size() >= expected;
        });
        std::lock_guard lock(mutex);
        return received;
    }

    std::vector<Bytes> receivedByPeer(std::size_t expected) {
        peer->waitFor("midi ", expected);
        return peer->receivedMIDI();
    }

    SerialQueue queue{"Velloway.engine"};
    std::shared_ptr<NetworkResolver> resolver = std::make_shared<NetworkResolver>(queue);
    std::shared_ptr<NetworkSession> session;
    std::mutex mutex;
    std::vector<Bytes> received;
};

// A System Exclusive message of `size` bytes in all, start and end bytes included.
Bytes systemExclusive(std::size_t size) {
    Bytes message(size);
    message.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i) {
        message[i] = static_cast<std::uint8_t>(i % 0x80);
    }
    message.back() = 0xF7;
    return message;
}

struct MIDICase {
    std::string name;
    std::vector<Bytes> messages;
};

void PrintTo(const MIDICase& row, std::ostream* out) {
    *out << row.name;
}

std::string describe(const std::vector<Bytes>& messages) {
    std::string text;
    for (const Bytes& message : messages) {
        text += (message.size() > 24 ? std::to_string(message.size()) + " bytes from " +
                                           toHex(ByteView(message).first(8))
                                     : toHex(message)) +
                "\n";
    }
    return text;
}

class SessionInteropMIDI : public SessionInteropTest,
                           public testing::WithParamInterface<MIDICase> {};

TEST_P(SessionInteropMIDI, TravelsFromVellowayToThePeerIntactAndInOrder) {
    connectByVellowaysInvitation();
    sendFromVelloway(GetParam().messages);
    const auto arrived = receivedByPeer(GetParam().messages.size());
    EXPECT_EQ(arrived, GetParam().messages) << "arrived:\n" << describe(arrived);
}

TEST_P(SessionInteropMIDI, TravelsFromThePeerToVellowayIntactAndInOrder) {
    connectByVellowaysInvitation();
    sendFromPeer(GetParam().messages);
    const auto arrived = receivedByVelloway(GetParam().messages.size());
    EXPECT_EQ(arrived, GetParam().messages) << "arrived:\n" << describe(arrived);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionInteropMIDI,
    testing::Values(MIDICase{"notes",
                             {hex("90 3C 64"), hex("90 40 7F"), hex("80 3C 00"), hex("90 40 00"),
                              hex("9F 7F 01"), hex("8F 7F 40")}},
                    MIDICase{"controllers",
                             {hex("B0 07 64"), hex("B0 40 7F"), hex("B0 40 00"), hex("BF 7B 00")}},
                    MIDICase{"program changes", {hex("C0 05"), hex("C9 00"), hex("CF 7F")}},
                    MIDICase{"pitch bends", {hex("E0 00 40"), hex("E0 7F 7F"), hex("E5 00 00")}},
                    MIDICase{"pressure", {hex("D0 40"), hex("A2 3C 20")}},
                    MIDICase{"real time",
                             {hex("F8"), hex("FA"), hex("F8"), hex("FB"), hex("FC"), hex("FE")}},
                    MIDICase{"mixed performance",
                             {hex("C1 10"), hex("91 24 50"), hex("F8"), hex("B1 01 20"),
                              hex("E1 00 48"), systemExclusive(10), hex("81 24 00")}},
                    MIDICase{"SysEx of 10 bytes", {systemExclusive(10)}},
                    MIDICase{"SysEx of 999 bytes", {systemExclusive(999)}}),
    ByCaseName{});

TEST_F(SessionInteropTest, MIDITravelsBothWaysWhenThePeerInvited) {
    connectByThePeersInvitation();
    const std::vector<Bytes> toPeer = {hex("90 3C 64"), systemExclusive(999), hex("80 3C 00")};
    const std::vector<Bytes> toVelloway = {hex("B0 07 64"), systemExclusive(999), hex("F8")};
    sendFromVelloway(toPeer);
    sendFromPeer(toVelloway);
    EXPECT_EQ(receivedByPeer(toPeer.size()), toPeer);
    EXPECT_EQ(receivedByVelloway(toVelloway.size()), toVelloway);
}

// Every packet after the first carries the journal of the ones before it, and journal-only
// packets follow the last message; the peer reads them and plays nothing more than was sent.
// (The package drops a packet whose only command is one real-time byte, with or without a
// journal, so the closing message is a note.)
TEST_F(SessionInteropTest, JournalsAndGuardPacketsGiveThePeerNothingButTheMIDI) {
    vellowaySendsJournals = true;
    connectByVellowaysInvitation();
    const std::vector<Bytes> phrase = {hex("C0 05"),    hex("90 3C 64"), hex("B0 40 7F"),
                                       hex("E0 00 48"), hex("80 3C 00"), hex("B0 40 00")};
    for (const Bytes& message : phrase) {
        sendFromVelloway({message});
    }
    ASSERT_EQ(receivedByPeer(phrase.size()), phrase);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the first guard packets go out
    std::vector<Bytes> expected = phrase;
    expected.push_back(hex("90 3E 40"));
    sendFromVelloway({expected.back()});
    EXPECT_EQ(receivedByPeer(expected.size()), expected);
    EXPECT_EQ(status().participants.size(), 1u);
}

// The package sends a message list whole in one packet, so a System Exclusive message of a
// few kilobytes arrives unsegmented; up to 4095 bytes its length field can say so.
TEST_F(SessionInteropTest, SysExOfSeveralKilobytesFromThePeerArrivesIntact) {
    connectByVellowaysInvitation();
    const std::vector<Bytes> midi = {systemExclusive(4000), hex("90 3C 64")};
    sendFromPeer(midi);
    const auto arrived = receivedByVelloway(midi.size());
    EXPECT_EQ(arrived, midi) << "arrived:\n" << describe(arrived);
}

// Above 4095 bytes the package writes the list's length modulo 4096, so Velloway reads a
// shorter list that ends inside the message. It must deliver no part of that message, keep
// the participant, and deliver what comes in later packets.
TEST_F(SessionInteropTest, APacketLongerThanItsLengthFieldSaysLosesNothingThatFollows) {
    peerSendsFaultyDatagrams = true;
    connectByVellowaysInvitation();
    sendFromPeer({systemExclusive(5000)});
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // so the rest goes apart
    const std::vector<Bytes> later = {hex("90 3C 64"), systemExclusive(10), hex("80 3C 00")};
    sendFromPeer(later);
    const auto arrived = receivedByVelloway(later.size());
    EXPECT_EQ(arrived, later) << "arrived:\n" << describe(arrived);
    EXPECT_EQ(status().participants.size(), 1u);
}

TEST_F(SessionInteropTest, ClockSyncGivesALatencyForThePeerItInvited) {
    connectByVellowaysInvitation();
    ASSERT_TRUE(eventually([&] { return status().peers.at(0).latencyMs.has_value(); }));
    const auto now = status();
    EXPECT_GE(*now.peers.at(0).latencyMs, 0);
    ASSERT_EQ(now.participants.size(), 1u);
    EXPECT_EQ(now.participants[0].name, "Pi");
    EXPECT_TRUE(now.participants[0].latencyMs.has_value());
}

} // namespace
} // namespace velloway::test
