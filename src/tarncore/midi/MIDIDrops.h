#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velloway {

// Why MIDI was dropped on its way between a session and the computer's programs, or from the
// session to a participant on the network.
enum class MIDIDropReason {
    queueFull,        // the queue to or from the MIDI system was full
    tooLarge,         // a message larger than the MIDI system's port buffer can ever hold
    stale,            // it waited through a stall of the MIDI server (see StaleMIDI)
    refused,          // the MIDI system did not take it
    noSystem,         // no MIDI system answered
    sendQueueFull,    // its datagram found the data socket's send queue full (EAGAIN)
    noNetworkBuffers, // the system had no buffer space for its datagram (ENOBUFS)
    sendFailed,       // sending its datagram failed otherwise
};
inline constexpr std::size_t midiDropReasons = 8;

// How many messages were dropped for each reason, indexed by MIDIDropReason.
using MIDIDropCounts = std::array<std::uint64_t, midiDropReasons>;

// Counts of dropped messages, safe from any thread, the real-time one included: no lock, no
// allocation.
class MIDIDropCounter {
public:
    void add(MIDIDropReason reason, std::uint64_t count = 1) noexcept {
        counts_[static_cast<std::size_t>(reason)].fetch_add(count, std::memory_order_relaxed);
    }
    MIDIDropCounts counts() const noexcept {
        MIDIDropCounts copy{};
        for (std::size_t i = 0; i < midiDropReasons; ++i) {
            copy[i] = counts_[i].load(std::memory_order_relaxed);
        }
        return copy;
    }

private:
    std::array<std::atomic<std::uint64_t>, midiDropReasons> counts_{};
};

// The session log line for messages dropped since the last one: "12 MIDI messages were dropped
// because the queue between the session and the MIDI system was full"; several reasons are
// joined. A message that could not be sent to several participants counts once for each.
// Empty when nothing was dropped.
std::string midiDropsText(const MIDIDropCounts& dropped);

} // namespace velloway
