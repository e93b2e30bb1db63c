// Feeds arbitrary bytes to the recovery journal reader. A journal it accepts must write back
// to exactly the same bytes, and the repairs a receiver makes from it must be well-formed
// channel messages.

#include "Require.h"
#include "protocol/ReceivedState.h"
#include "protocol/RecoveryJournal.h"

using velloway::Bytes;
using velloway::ByteView;
using velloway::ReceivedState;
using velloway::RecoveryJournal;
using velloway::fuzz::require;

namespace {

void requireChannelMessage(const Bytes& message) {
    require(!message.empty() && message[0] >= 0x80 && message[0] < 0xF0);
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
        requireChannelMessage(message);
    }
    return 0;
}
