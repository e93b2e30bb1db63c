#pragma once

#include "support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velloway::StaleMIDI {

// The rule for MIDI that waited through a stall (a stopped MIDI server, a stalled engine): a
// message that waited longer than `limitNanoseconds` to be played is dropped, unless it ends a
// sound, so that no burst of old notes plays as new and no note is left sounding. What ends a
// sound: note-offs (a note-on with velocity 0 too), sustain pedal up, All Sound Off and All Notes
// Off. Real-time safe: no allocation, no lock.
inline constexpr std::uint64_t limitNanoseconds = 1'000'000'000;

bool endsSound(ByteView message);

// Whether a message staged at `stagedAt` and played at `now` (both on the monotonic clock, in
// nanoseconds) is still to be played.
bool stillPlayable(ByteView message, std::uint64_t stagedAt, std::uint64_t now);

// Removes from `messages`, all staged at `stagedAt`, those no longer to be played at `now`;
// tells how many it removed.
std::size_t dropStale(std::vector<Bytes>& messages, std::uint64_t stagedAt, std::uint64_t now);

// The monotonic clock in nanoseconds; real-time safe.
std::uint64_t monotonicNanoseconds();

} // namespace velloway::StaleMIDI
