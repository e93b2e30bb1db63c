// The journal a sender keeps for one participant, and what it is for: a receiver that loses
// packets and repairs from the journals of the packets it does get ends up with what was
// played, note for note and controller for controller.

#include "protocol/SentState.h"

#include "protocol/JournalVectors.h"
#include "protocol/ReceivedState.h"
#include "support/Hex.h"

#include <gtest/gtest.h>
#include <random>

namespace velloway::test {
namespace {

std::optional<std::string> journalText(const SentState& sent) {
    const auto journal = sent.journal();
    return journal ? std::optional(toHex(journal->encode())) : std::nullopt;
}

std::string readable(const char* text) {
    return toHex(JournalCase{"", text, {}}.bytes());
}

TEST(SentState, DescribesWhatChangedSinceTheCheckpoint) {
    SentState sent(1);
    EXPECT_EQ(journalText(sent), std::nullopt) << "nothing sent, nothing to repair";
    sent.record(hex("903C64"), 1);
    sent.record(hex("903E50"), 1);
    sent.record(hex("B00720"), 2);
    sent.record(hex("803E00"), 2);
    // Channel 1: controller 7 at 32; note 60 on at 100 (may sound late), note 62 off.
    EXPECT_EQ(journalText(sent), readable("20 0001 | 00 0B 48 | 00 07 20 | 01 77 3C E4 02"));

    sent.acknowledge(1); // packet 1 arrived: only packet 2's changes remain
    EXPECT_EQ(journalText(sent), readable("20 0002 | 00 09 48 | 00 07 20 | 00 77 02"));
    EXPECT_TRUE(sent.lags(2));
    sent.acknowledge(2);
    EXPECT_FALSE(sent.lags(2));
    EXPECT_EQ(journalText(sent), std::nullopt);
    sent.acknowledge(0); // late feedback never moves the checkpoint back
    EXPECT_EQ(sent.checkpoint(), 3);
}

TEST(SentState, ProgramCarriesTheBankAndWheelAndPressuresTheirValues) {
    SentState sent(65535);
    sent.record(hex("B10002"), 65535);
    sent.record(hex("B12003"), 0); // the sequence wraps
    sent.record(hex("C109"), 0);
    sent.record(hex("E10040"), 0);
    sent.record(hex("D130"), 0);
    sent.record(hex("A13C20"), 0);
    const auto journal = sent.journal();
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->channels.size(), 1u);
    const auto& channel = journal->channels[0];
    EXPECT_EQ(channel.channel, 1);
    EXPECT_EQ(channel.program, (RecoveryJournal::Program{false, 9, true, 2, false, 3}));
    EXPECT_EQ(channel.pitchWheel->value(), 0x2000);
    EXPECT_EQ(channel.channelPressure->pressure, 0x30);
    EXPECT_EQ(channel.polyPressure->logs.at(0).pressure, 0x20);
    EXPECT_EQ(RecoveryJournal::parse(journal->encode()), journal);
}

// A scripted performance with overlapping notes, the sustain pedal, controller sweeps,
// program changes, pitch bend and pressure, ending in silence.
class Performance {
public:
    explicit Performance(std::uint32_t seed) : random_(seed) {}

    std::vector<Bytes> nextPacket() {
        std::vector<Bytes> messages;
        const int count = pick(1, 3);
        for (int index = 0; index < count; ++index) {
            messages.push_back(nextMessage());
        }
        return messages;
    }
    // Note-offs for everything still sounding, and the pedal up.
    std::vector<Bytes> silence() {
        std::vector<Bytes> messages;
        for (int channel = 0; channel < 2; ++channel) {
            for (int note = 36; note <= 84; ++note) {
                messages.push_back({static_cast<std::uint8_t>(0x80 | channel),
                                    static_cast<std::uint8_t>(note), 0});
            }
            messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), 64, 0});
        }
        return messages;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }
    std::uint8_t byte(int low, int high) { return static_cast<std::uint8_t>(pick(low, high)); }

    Bytes nextMessage() {
        const auto channel = byte(0, 1);
        switch (pick(0, 9)) {
        case 0:
        case 1:
        case 2:
            return {static_cast<std::uint8_t>(0x90 | channel), byte(36, 84), byte(1, 127)};
        case 3:
        case 4:
            return {static_cast<std::uint8_t>(0x80 | channel), byte(36, 84), 0};
        case 5:
            return {static_cast<std::uint8_t>(0xB0 | channel), 64,
                    byte(0, 1) ? byte(64, 127) : std::uint8_t{0}};
        case 6:
            return {static_cast<std::uint8_t>(0xB0 | channel), byte(1, 11), byte(0, 127)};
        case 7:
            return {static_cast<std::uint8_t>(0xC0 | channel), byte(0, 127)};
        case 8:
            return {static_cast<std::uint8_t>(0xE0 | channel), byte(0, 127), byte(0, 127)};
        default:
            return {static_cast<std::uint8_t>(0xD0 | channel), byte(0, 127)};
        }
    }

    std::mt19937 random_;
};

// Loss at a rate, or in bursts of several packets in a row.
class Loss {
public:
    Loss(std::uint32_t seed, double rate, int burst) : random_(seed), rate_(rate), burst_(burst) {}
    bool drops() {
        if (remaining_ > 0) {
            --remaining_;
            return true;
        }
        if (std::bernoulli_distribution(rate_)(random_)) {
            remaining_ = burst_ - 1;
            return true;
        }
        return false;
    }

private:
    std::mt19937 random_;
    double rate_;
    int burst_;
    int remaining_ = 0;
};

struct LossyRun {
    ReceivedState played;   // what the sender played
    ReceivedState received; // what the receiver ended with
};

// Sends a performance of `packets` packets through `loss`, each packet with the journal of
// what came before it when `journals` is on; the receiver reports every 10 packets it gets,
// and after the last note the sender sends journal-only guard packets while it lags.
LossyRun playThrough(Loss loss, bool journals, int packets, std::uint32_t seed) {
    Performance performance(seed);
    SentState sent(0);
    LossyRun run;
    std::uint16_t sequence = 0;
    std::optional<std::uint16_t> lastReceived;
    int sinceFeedback = 0;
    const auto send = [&](const std::vector<Bytes>& messages) {
        const auto journal = journals ? sent.journal() : std::nullopt;
        for (const Bytes& message : messages) {
            sent.record(message, sequence);
            run.played.observe(message);
        }
        if (!loss.drops()) {
            const bool afterLoss =
                lastReceived && sequence != static_cast<std::uint16_t>(*lastReceived + 1);
            if (afterLoss && journal) {
                run.received.recover(*journal);
            }
            for (const Bytes& message : messages) {
                run.received.observe(message);
            }
            lastReceived = sequence;
            if (++sinceFeedback == 10) {
                sent.acknowledge(*lastReceived);
                sinceFeedback = 0;
            }
        }
        ++sequence;
    };
    for (int index = 0; index < packets; ++index) {
        send(performance.nextPacket());
    }
    send(performance.silence());
    for (int guard = 0; journals && guard < 50 && sent.lags(sequence - 1); ++guard) {
        send({});
        if (lastReceived) {
            sent.acknowledge(*lastReceived);
        }
    }
    return run;
}

struct LossCase {
    const char* name;
    double rate;
    int burst;
};

TEST(SentState, JournalsLeaveNoNoteHangingAndNoControllerWrongThroughLoss) {
    const std::vector<LossCase> cases{{"5 %", 0.05, 1}, {"20 %", 0.2, 1}, {"bursts of 4", 0.05, 4}};
    for (const LossCase& loss : cases) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(std::string(loss.name) + ", seed " + std::to_string(seed));
            const LossyRun run = playThrough(Loss(seed, loss.rate, loss.burst), true, 400, seed);
            EXPECT_TRUE(run.received == run.played);
        }
    }
}

TEST(SentState, WithoutJournalsTheSameLossLeavesTheReceiverWrong) {
    int wrong = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const LossyRun run = playThrough(Loss(seed, 0.2, 1), false, 400, seed);
        wrong += run.received == run.played ? 0 : 1;
    }
    EXPECT_EQ(wrong, 20) << "every lossy run ends wrong without journals";
}

} // namespace
} // namespace velloway::test
