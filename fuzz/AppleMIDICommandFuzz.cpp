// Decodes arbitrary bytes as a session command; whatever decodes must encode within the
// wire limits and decode again to the same command (with the name as it is sent).

#include "Require.h"
#include "protocol/AppleMIDICommand.h"

using velloway::AppleMIDICommand;
using velloway::ByteView;

using velloway::fuzz::require;

namespace {

// The command as it comes back after one trip over the wire: names cut to 63 bytes.
AppleMIDICommand asSent(AppleMIDICommand command) {
    auto shorten = [](std::string& name) {
        const auto field = AppleMIDICommand::nameBytes(name);
        name.assign(field.begin(), field.end() - 1);
    };
    if (auto* invitation = std::get_if<AppleMIDICommand::Invitation>(&command.command)) {
        shorten(invitation->name);
    } else if (auto* accept = std::get_if<AppleMIDICommand::Accept>(&command.command)) {
        shorten(accept->name);
    }
    return command;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = AppleMIDICommand::decode(ByteView(data, size));
    require(!decoded || AppleMIDICommand::isSessionPacket(ByteView(data, size)));
    if (!decoded) {
        return 0;
    }
    const auto encoded = decoded->encode();
    require(encoded.size() <= 16 + AppleMIDICommand::maxNameBytes + 1);
    const auto again = AppleMIDICommand::decode(encoded);
    require(again.has_value() && *again == asSent(*decoded));
    require(again->encode() == encoded);
    return 0;
}
