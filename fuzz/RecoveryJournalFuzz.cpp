// Feeds arbitrary bytes to the recovery journal reader. A journal it accepts must write back
// to exactly the same bytes, and the repairs a receiver makes from it must be well-formed
// channel messages, or the system messages that reset and move the sequencer.

#include "Require.h"
#include "protocol/ReceivedState.h"
#include "protocol/RecoveryJournal.h"

using velloway::Bytes;
using velloway::ByteView;
using velloway::ReceivedState;
using velloway::RecoveryJournal;
using velloway::fuzz::require;

namespace {

void requireRepairMessage(const Bytes& message) {
    require(!message.empty() && message[0] >= 0x80);
    if (message[0] >= 0xF0) {
        const bool songPosition = message[0] == 0xF2;
        require(songPosition || message[0] == 0xFA || message[0] == 0xFB || message[0] == 0xFC ||
                message[0] == 0xFF);
        require(message.size() == (songPosition ? 3u : 1u));
        require(!songPosition || (message[1] < 0x80 && message[2] < 0x80));
        return;
    }
    const std::uint8_t kind = message[0] & 0xF0;
    require(message.size() == (kind == 0xC0 || kind == 0xD0 ? 2u : 3u));
    for (std::size_t index = 1; index < message.size(); ++index) {
        require(message[index] < 0x80);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    const auto journal = RecoveryJournal::parse(bytes);
    if (!journal) {
        return 0;
    }
    require(journal->encode() == Bytes(bytes.begin(), bytes.end()));
    ReceivedState state;
    for (const Bytes& message : state.recover(*journal)) {
        requireRepairMessage(message);
    }
    return 0;
}
