// Feeds arbitrary datagrams to one parser. Every emitted message must be well formed, and
// sending the emitted messages through packetize and a fresh parser must give them back.

#include "Datagrams.h"
#include "Require.h"
#include "WellFormedMIDI.h"
#include "protocol/RTPMIDI.h"
#include "protocol/RTPMIDIParser.h"

using velloway::Bytes;
using velloway::RTPMIDIParser;
namespace RTPMIDI = velloway::RTPMIDI;

using velloway::fuzz::require;
using velloway::fuzz::requireWellFormedMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RTPMIDIParser parser;
    std::vector<Bytes> received;
    for (const auto datagram : velloway::fuzz::splitDatagrams(data, size)) {
        for (Bytes& message : parser.parse(datagram)) {
            requireWellFormedMessage(message);
            received.push_back(std::move(message));
        }
        require(!parser.sysex() || parser.sysex()->size() <= RTPMIDIParser::maxSysexBytes);
    }

    RTPMIDIParser again;
    std::vector<Bytes> resent;
    std::uint16_t sequence = 0;
    for (const Bytes& list : RTPMIDI::packetize(received)) {
        for (Bytes& message : again.parse(RTPMIDI::packet(list, sequence++, 0, 1))) {
            resent.push_back(std::move(message));
        }
    }
    require(resent == received);
    return 0;
}
