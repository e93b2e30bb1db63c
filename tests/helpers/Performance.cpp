#include "helpers/Performance.h"

#include <set>

namespace velloway::test {

namespace {

constexpr std::uint8_t noteOff = 0x80;
constexpr std::uint8_t noteOn = 0x90;
constexpr std::uint8_t sustainPedal = 64;

} // namespace

std::vector<Bytes> Performance::nextPacket() {
    std::vector<Bytes> messages;
    const int count = pick(1, 3);
    for (int index = 0; index < count; ++index) {
        messages.push_back(nextMessage());
    }
    return messages;
}

std::vector<Bytes> Performance::silence() {
    std::vector<Bytes> messages;
    for (int channel = 0; channel < 2; ++channel) {
        for (int note = 36; note <= 84; ++note) {
            messages.push_back(
                {static_cast<std::uint8_t>(noteOff | channel), static_cast<std::uint8_t>(note), 0});
        }
        messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), sustainPedal, 0});
    }
    return messages;
}

int Performance::pick(int low, int high) {
    return std::uniform_int_distribution(low, high)(random_);
}

std::uint8_t Performance::byte(int low, int high) {
    return static_cast<std::uint8_t>(pick(low, high));
}

Bytes Performance::nextMessage() {
    const auto channel = byte(0, 1);
    switch (pick(0, 9)) {
    case 0:
    case 1:
    case 2:
        return {static_cast<std::uint8_t>(noteOn | channel), byte(36, 84), byte(1, 127)};
    case 3:
    case 4:
        return {static_cast<std::uint8_t>(noteOff | channel), byte(36, 84), 0};
    case 5:
        return {static_cast<std::uint8_t>(0xB0 | channel), sustainPedal,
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

bool Loss::drops() {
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

void MIDIState::observe(const Bytes& message) {
    if (message.size() < 2 || message[0] < 0x80 || message[0] >= 0xF0) {
        return;
    }
    const std::uint8_t channel = message[0] & 0x0F;
    const std::uint8_t kind = message[0] & 0xF0;
    const std::uint8_t first = message[1];
    const std::uint8_t second = message.size() > 2 ? message[2] : 0;
    switch (kind) {
    case noteOff:
    case noteOn:
        values_[{static_cast<std::uint8_t>(noteOn | channel), first}] = kind == noteOn ? second : 0;
        break;
    case 0xA0:
    case 0xB0:
        values_[{message[0], first}] = second;
        break;
    case 0xE0:
        values_[{message[0], 0}] = second << 7 | first;
        break;
    default: // program and channel pressure
        values_[{message[0], 0}] = first;
        break;
    }
}

int MIDIState::differencesFrom(const MIDIState& other) const {
    std::set<Key> keys;
    for (const auto& [key, value] : values_) {
        keys.insert(key);
    }
    for (const auto& [key, value] : other.values_) {
        keys.insert(key);
    }
    const auto valueIn = [](const std::map<Key, int>& values, const Key& key) {
        const auto found = values.find(key);
        return found == values.end() ? 0 : found->second;
    };
    int count = 0;
    for (const Key& key : keys) {
        count += valueIn(values_, key) != valueIn(other.values_, key) ? 1 : 0;
    }
    return count;
}

} // namespace velloway::test
