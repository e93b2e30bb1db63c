// MIDI 1.0 messages to and from ALSA sequencer events, on events made here: no sequencer needed.

#include "midi/SequencerEvents.h"

#include "helpers/CaseName.h"
#include "helpers/Hex.h"
#include "midi/MIDIMessages.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::concat;
using test::hex;
using test::hexMessages;
using test::sysex;

// An event as it arrives; a System Exclusive event carries its bytes in `piece`.
struct Arriving {
    snd_seq_event_t event{};
    Bytes piece;
};

Arriving controlEvent(snd_seq_event_type_t type, int channel, unsigned int param, int value) {
    Arriving arriving;
    snd_seq_ev_clear(&arriving.event);
    arriving.event.type = type;
    arriving.event.data.control.channel = static_cast<unsigned char>(channel);
    arriving.event.data.control.param = param;
    arriving.event.data.control.value = value;
    return arriving;
}

Arriving noteOn(int channel, int note, int velocity) {
    Arriving arriving;
    snd_seq_ev_clear(&arriving.event);
    snd_seq_ev_set_noteon(&arriving.event, channel, note, velocity);
    return arriving;
}

Arriving plain(snd_seq_event_type_t type) {
    Arriving arriving;
    snd_seq_ev_clear(&arriving.event);
    arriving.event.type = type;
    return arriving;
}

// A piece of System Exclusive to our port `port`, from the sending client `sender`'s port 0.
Arriving sysexPiece(const Bytes& piece, int port = 0, int sender = 128) {
    Arriving arriving;
    snd_seq_ev_clear(&arriving.event);
    arriving.event.type = SND_SEQ_EVENT_SYSEX;
    arriving.event.dest.port = static_cast<unsigned char>(port);
    arriving.event.source.client = static_cast<unsigned char>(sender);
    arriving.piece = piece;
    return arriving;
}

// `message` from byte `from` up to, not including, byte `to`.
Bytes slice(const Bytes& message, std::size_t from, std::size_t to) {
    return Bytes(message.begin() + static_cast<std::ptrdiff_t>(from),
                 message.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<Bytes> decodeAll(SequencerEventDecoder& decoder, std::vector<Arriving> events) {
    std::vector<Bytes> messages;
    for (Arriving& arriving : events) {
        if (arriving.event.type == SND_SEQ_EVENT_SYSEX) {
            snd_seq_ev_set_sysex(&arriving.event, arriving.piece.size(), arriving.piece.data());
        }
        for (Bytes& message : decoder.decode(arriving.event)) {
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

struct DecodeCase {
    std::string name;
    std::vector<Arriving> events;
    std::vector<Bytes> messages;
    friend void PrintTo(const DecodeCase& row, std::ostream* out) { *out << row.name; }
};

const Bytes longSysex = sysex(300);
const Bytes shortSysex = sysex(20);

std::vector<DecodeCase> decodeCases() {
    return {
        {"NoteOn", {noteOn(3, 0x3C, 0x7F)}, {hex("93 3C 7F")}},
        {"ControllerWithAFourteenBitValueIsTwoControllerMessages",
         {controlEvent(SND_SEQ_EVENT_CONTROL14, 2, 7, 0x10 << 7 | 0x05)},
         {hex("B2 07 10"), hex("B2 27 05")}},
        {"NRPNIsFourControllerMessages",
         {controlEvent(SND_SEQ_EVENT_NONREGPARAM, 0, 0x01 << 7 | 0x02, 0x03 << 7 | 0x04)},
         {hex("B0 63 01"), hex("B0 62 02"), hex("B0 06 03"), hex("B0 26 04")}},
        {"RPNIsFourControllerMessages",
         {controlEvent(SND_SEQ_EVENT_REGPARAM, 15, 0, 0x02 << 7)},
         {hex("BF 65 00"), hex("BF 64 00"), hex("BF 06 02"), hex("BF 26 00")}},
        {"NRPNBetweenNotesKeepsTheOrder",
         {noteOn(0, 0x3C, 0x40),
          controlEvent(SND_SEQ_EVENT_NONREGPARAM, 0, 0x01 << 7 | 0x02, 0x03 << 7 | 0x04),
          noteOn(0, 0x3E, 0x40)},
         {hex("90 3C 40"), hex("B0 63 01"), hex("B0 62 02"), hex("B0 06 03"), hex("B0 26 04"),
          hex("90 3E 40")}},
        {"SysexInOneEvent", {sysexPiece(longSysex)}, {longSysex}},
        {"SysexOverThreeEvents",
         {sysexPiece(slice(longSysex, 0, 100)), sysexPiece(slice(longSysex, 100, 200)),
          sysexPiece(slice(longSysex, 200, 300))},
         {longSysex}},
        {"ClockBetweenSysexPiecesComesOutAtOnce",
         {sysexPiece(slice(longSysex, 0, 150)), plain(SND_SEQ_EVENT_CLOCK),
          sysexPiece(slice(longSysex, 150, 300))},
         {hex("F8"), longSysex}},
        {"RealTimeByteInsideASysexPieceComesOutAtOnce",
         {sysexPiece(concat({slice(longSysex, 0, 150), hex("FE"), slice(longSysex, 150, 300)}))},
         {hex("FE"), longSysex}},
        {"SysexToTwoPortsIsKeptApart",
         {sysexPiece(slice(longSysex, 0, 200), 0), sysexPiece(slice(shortSysex, 0, 10), 1),
          sysexPiece(slice(longSysex, 200, 300), 0), sysexPiece(slice(shortSysex, 10, 20), 1)},
         {longSysex, shortSysex}},
        {"SysexFromTwoProgramsToOnePortIsKeptApart",
         {sysexPiece(slice(longSysex, 0, 200), 0, 128),
          sysexPiece(slice(shortSysex, 0, 10), 0, 129),
          sysexPiece(slice(longSysex, 200, 300), 0, 128),
          sysexPiece(slice(shortSysex, 10, 20), 0, 129)},
         {longSysex, shortSysex}},
        {"NewSysexDropsAnUnfinishedOne",
         {sysexPiece(hex("F0 01 02")), sysexPiece(hex("F0 03 F7"))},
         {hex("F0 03 F7")}},
        {"StatusByteInsideSysexDropsIt",
         {sysexPiece(hex("F0 01 02 90 3C F7")), sysexPiece(hex("F0 04 F7"))},
         {hex("F0 04 F7")}},
        {"TheSequencersOwnNoticesAreNoMIDI", {plain(SND_SEQ_EVENT_PORT_SUBSCRIBED)}, {}},
    };
}

class SequencerEventDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(SequencerEventDecoding, GivesWholeMessages) {
    SequencerEventDecoder decoder;
    EXPECT_EQ(hexMessages(decodeAll(decoder, GetParam().events)), hexMessages(GetParam().messages));
}

INSTANTIATE_TEST_SUITE_P(Events, SequencerEventDecoding, testing::ValuesIn(decodeCases()),
                         test::ByCaseName());

// A program that sends F0 and never F7 cannot grow the held piece without bound: past the
// network's own bound the message is dropped, and the next one comes through.
TEST(SequencerEventDecodingLimits, AnEndlessSysexIsDroppedAtTheBound) {
    SequencerEventDecoder decoder;
    const Bytes chunk(64 * 1024, 0x11);
    std::vector<Arriving> events{sysexPiece(hex("F0"))};
    for (std::size_t sent = 0; sent <= SequencerEventDecoder::maxSysexBytes; sent += chunk.size()) {
        events.push_back(sysexPiece(chunk));
    }
    events.push_back(sysexPiece(hex("F7")));
    events.push_back(sysexPiece(shortSysex));
    EXPECT_EQ(hexMessages(decodeAll(decoder, events)), hexMessages({shortSysex}));
    const auto dropped = decoder.takeDropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->second, (SequencerEventDecoder::Dropped{.tooLarge = 1}))
        << "counted once, for the port it was sent to";
    EXPECT_TRUE(decoder.takeDropped().empty()) << "told once";
}

// After an overrun the sequencer has dropped events: an unfinished message may miss a piece and
// is dropped rather than delivered with a hole, and so is one whose start was lost. Each counts
// once, however many of its pieces still come.
TEST(SequencerEventDecodingLimits, AnOverrunDropsUnfinishedSysex) {
    SequencerEventDecoder decoder;
    EXPECT_TRUE(decodeAll(decoder, {sysexPiece(slice(longSysex, 0, 100))}).empty());
    EXPECT_EQ(decoder.dropOpenSysex(), 1u);
    EXPECT_TRUE(decodeAll(decoder, {sysexPiece(slice(longSysex, 100, 200)),
                                    sysexPiece(slice(longSysex, 200, longSysex.size()))})
                    .empty());
    auto dropped = decoder.takeDropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->second, (SequencerEventDecoder::Dropped{.overrun = 1}));

    EXPECT_TRUE(decodeAll(decoder, {sysexPiece(slice(longSysex, 100, 200)),
                                    sysexPiece(slice(longSysex, 200, longSysex.size()))})
                    .empty())
        << "pieces whose start was lost";
    dropped = decoder.takeDropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->second, (SequencerEventDecoder::Dropped{.overrun = 1}));
    EXPECT_EQ(hexMessages(decodeAll(decoder, {sysexPiece(shortSysex)})), hexMessages({shortSysex}));
    EXPECT_TRUE(decoder.takeDropped().empty());
}

// Bytes as they come from the network, the number of events they take, and the messages those
// events stand for.
struct EncodeCase {
    std::string name;
    Bytes bytes;
    std::size_t eventCount;
    std::vector<Bytes> messages;
    friend void PrintTo(const EncodeCase& row, std::ostream* out) { *out << row.name; }
};

std::vector<EncodeCase> encodeCases() {
    return {
        {"NoteOn", hex("90 3C 7F"), 1, {hex("90 3C 7F")}},
        {"ClockAlone", hex("F8"), 1, {hex("F8")}},
        {"FourteenBitControllerPair",
         hex("B0 07 10 B0 27 05"),
         2,
         {hex("B0 07 10"), hex("B0 27 05")}},
        {"NoteClockNote",
         hex("90 3C 7F F8 80 3C 00"),
         3,
         {hex("90 3C 7F"), hex("F8"), hex("80 3C 00")}},
        {"SysexThatFitsOneEvent", sysex(256), 1, {sysex(256)}},
        {"SysexOverTwoEvents", longSysex, 2, {longSysex}},
        {"NoteThenSysexThenClock",
         concat({hex("90 3C 7F"), longSysex, hex("F8")}),
         4,
         {hex("90 3C 7F"), longSysex, hex("F8")}},
    };
}

class SequencerEventEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(SequencerEventEncoding, TakesOneEventPerMessageOrSysexPieceAndDecodesBack) {
    SequencerEventEncoder encoder;
    SequencerEventDecoder decoder;
    const std::vector<snd_seq_event_t> events = encoder.encode(GetParam().bytes);
    std::vector<Bytes> messages;
    for (const snd_seq_event_t& event : events) {
        for (Bytes& message : decoder.decode(event)) {
            messages.push_back(std::move(message));
        }
    }
    EXPECT_EQ(events.size(), GetParam().eventCount);
    EXPECT_EQ(hexMessages(messages), hexMessages(GetParam().messages));
}

INSTANTIATE_TEST_SUITE_P(Bytes, SequencerEventEncoding, testing::ValuesIn(encodeCases()),
                         test::ByCaseName());

} // namespace
} // namespace velloway
