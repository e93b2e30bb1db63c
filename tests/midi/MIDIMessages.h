#pragma once

#include "helpers/Hex.h"
#include "midi/VirtualEndpoints.h"
#include "support/Bytes.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Readable MIDI for the MIDI tests.
namespace velloway::test {

// Each message as hex pairs, for comparisons whose failures can be read.
inline std::vector<std::string> hexMessages(const std::vector<Bytes>& messages) {
    std::vector<std::string> texts;
    for (const Bytes& message : messages) {
        texts.push_back(toHex(message));
    }
    return texts;
}

// UMP words from their bytes written most significant first: "20 90 3C 7F" is 0x20903C7F.
inline std::vector<std::uint32_t> wordsOf(std::string_view text) {
    const Bytes bytes = hex(text);
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        words.push_back(std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                        std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
    }
    return words;
}

// A System Exclusive message of `length` bytes in all, its body counting up through 0..127.
inline Bytes sysex(std::size_t length) {
    Bytes message{0xF0};
    for (std::size_t i = 0; i + 2 < length; ++i) {
        message.push_back(static_cast<std::uint8_t>(i % 128));
    }
    message.push_back(0xF7);
    return message;
}

// What an endpoint pair's onSend was called with, from whichever thread calls it.
class SendLog {
public:
    SessionEndpoints::OnSend handler() {
        return [this](const std::vector<Bytes>& messages) {
            const std::scoped_lock lock(mutex_);
            calls_.push_back(messages);
        };
    }
    std::vector<std::vector<Bytes>> calls() {
        const std::scoped_lock lock(mutex_);
        return calls_;
    }
    // Every message of every call, in order.
    std::vector<Bytes> messages() {
        std::vector<Bytes> all;
        for (const auto& call : calls()) {
            all.insert(all.end(), call.begin(), call.end());
        }
        return all;
    }
    bool has(const std::string& message) {
        const auto all = hexMessages(messages());
        return std::find(all.begin(), all.end(), message) != all.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<Bytes>> calls_;
};

} // namespace velloway::test
