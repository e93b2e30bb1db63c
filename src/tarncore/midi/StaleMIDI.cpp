#include "midi/StaleMIDI.h"

#include <ctime>

namespace velloway::StaleMIDI {

namespace {

constexpr std::uint8_t sustainPedal = 64;
constexpr std::uint8_t allSoundOff = 120;
constexpr std::uint8_t allNotesOff = 123;

} // namespace

bool endsSound(ByteView message) {
    if (message.empty()) {
        return false;
    }
    const std::uint8_t kind = message[0] & 0xF0;
    if (kind == 0x80) {
        return true;
    }
    if (message.size() < 3) {
        return false;
    }
    if (kind == 0x90) {
        return message[2] == 0;
    }
    if (kind == 0xB0) {
        return (message[1] == sustainPedal && message[2] < 64) || message[1] == allSoundOff ||
               message[1] == allNotesOff;
    }
    return false;
}

bool stillPlayable(ByteView message, std::uint64_t stagedAt, std::uint64_t now) {
    return now < stagedAt || now - stagedAt <= limitNanoseconds || endsSound(message);
}

std::size_t dropStale(std::vector<Bytes>& messages, std::uint64_t stagedAt, std::uint64_t now) {
    return std::erase_if(
        messages, [&](const Bytes& message) { return !stillPlayable(message, stagedAt, now); });
}

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace velloway::StaleMIDI
