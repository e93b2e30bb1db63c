// The rule for MIDI that waited through a stall: old messages are dropped unless they end a
// sound, so nothing old plays as new and no note is left on.

#include "midi/StaleMIDI.h"

#include "helpers/Hex.h"

#include <gtest/gtest.h>

namespace velloway {
namespace {

using test::hex;

struct StaleCase {
    std::string message;
    bool endsSound;
};

class StaleMIDIRule : public testing::TestWithParam<StaleCase> {};

TEST_P(StaleMIDIRule, OnlyWhatEndsASoundOutlivesAStall) {
    const Bytes message = hex(GetParam().message);
    constexpr std::uint64_t stagedAt = 5'000'000'000;
    EXPECT_EQ(StaleMIDI::endsSound(message), GetParam().endsSound);
    EXPECT_TRUE(StaleMIDI::stillPlayable(message, stagedAt, stagedAt)) << "fresh: always";
    EXPECT_TRUE(StaleMIDI::stillPlayable(message, stagedAt, stagedAt + StaleMIDI::limitNanoseconds))
        << "at the limit: still";
    EXPECT_EQ(
        StaleMIDI::stillPlayable(message, stagedAt, stagedAt + StaleMIDI::limitNanoseconds + 1),
        GetParam().endsSound);
}

INSTANTIATE_TEST_SUITE_P(Messages, StaleMIDIRule,
                         testing::Values(StaleCase{"803C00", true},   // note-off
                                         StaleCase{"8F3C40", true},   // note-off, channel 16
                                         StaleCase{"903C00", true},   // note-on, velocity 0
                                         StaleCase{"903C7F", false},  // note-on
                                         StaleCase{"B04000", true},   // sustain up
                                         StaleCase{"B0407F", false},  // sustain down
                                         StaleCase{"B07800", true},   // all sound off
                                         StaleCase{"B07B00", true},   // all notes off
                                         StaleCase{"B00740", false},  // volume
                                         StaleCase{"C005", false},    // program change
                                         StaleCase{"F8", false},      // clock
                                         StaleCase{"F07D01F7", false} // system exclusive
                                         ));

} // namespace
} // namespace velloway
