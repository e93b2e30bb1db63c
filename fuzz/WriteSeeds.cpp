// Writes the fuzzers' seed corpora from the unit tests' wire tables, and a few conversations
// for the session core:
// write_seeds <applemidi folder> <parser folder> <session folder> <journal folder>

#include "Datagrams.h"
#include "helpers/JournalVectors.h"
#include "helpers/ProtocolVectors.h"
#include "protocol/AppleMIDICommand.h"
#include "protocol/RTPMIDI.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void writeSeed(const std::filesystem::path& folder, std::size_t index,
               const velloway::Bytes& bytes) {
    std::ofstream file(folder / ("seed-" + std::to_string(index)), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

using velloway::AppleMIDICommand;
using velloway::Bytes;

// One step of the session target: its choice byte, then its material.
Bytes record(std::uint8_t op, const Bytes& material = {}) {
    Bytes bytes = {op};
    bytes.insert(bytes.end(), material.begin(), material.end());
    return bytes;
}

// Steps that carry a datagram: from which remote (0 to 3) and on which port.
std::uint8_t fromRemote(std::uint8_t remote, bool data) {
    return static_cast<std::uint8_t>(remote << 3 | (data ? 1 : 0));
}

Bytes command(AppleMIDICommand::Case which) {
    return AppleMIDICommand{std::move(which)}.encode();
}

// Conversations a session core has with its remotes: one invites it and plays, one is
// invited by it and answers, one leaves.
std::vector<std::vector<Bytes>> sessionConversations() {
    using C = AppleMIDICommand;
    const std::uint32_t remote = 0x12345678;
    const Bytes invitation = command(C::Invitation{42, remote, "Remote"});
    const Bytes note = velloway::RTPMIDI::packet(Bytes{0x90, 0x3C, 0x64}, 1, 0, remote);
    const std::uint8_t tick = 4;
    const std::uint8_t resolve = 6;
    const std::uint8_t operation = 7;
    std::vector<Bytes> accepts;
    for (std::uint32_t token = 1000; token < 1004; ++token) {
        accepts.push_back(
            record(fromRemote(0, token % 2 == 1), command(C::Accept{token, remote, "Desk"})));
    }
    std::vector<Bytes> invited = {record(tick, {1}), record(resolve), record(tick, {1})};
    invited.insert(invited.end(), accepts.begin(), accepts.end());
    invited.push_back(record(fromRemote(0, true), command(C::Sync{remote, 1, {1, 2}})));
    invited.push_back(record(5, {0x3C, 1, 2, 3}));
    invited.push_back(record(tick, {200}));
    return {
        {record(fromRemote(2, false), invitation), record(fromRemote(2, true), invitation),
         record(fromRemote(2, true), command(C::Sync{remote, 0, {7}})),
         record(fromRemote(2, true), note), record(tick, {4}),
         record(fromRemote(2, true), command(C::ReceiverFeedback{remote, 1})),
         record(fromRemote(2, false), command(C::Bye{42, remote}))},
        invited,
        {record(operation, {4}), record(fromRemote(3, false), invitation),
         record(fromRemote(3, true), invitation), record(operation, {0}), record(tick, {250}),
         record(operation, {6})},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s <applemidi folder> <parser folder> <session folder> <journal "
                     "folder>\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path commands(argv[1]);
    const std::filesystem::path packets(argv[2]);
    const std::filesystem::path conversations(argv[3]);
    const std::filesystem::path journals(argv[4]);
    for (const auto& folder : {commands, packets, conversations, journals}) {
        std::filesystem::create_directories(folder);
    }
    std::size_t index = 0;
    for (const auto& row : velloway::test::appleMIDIDecodeCases()) {
        writeSeed(commands, index++, row.datagram);
    }
    index = 0;
    for (const auto& row : velloway::test::rtpMIDIParseCases()) {
        writeSeed(packets, index++, velloway::fuzz::joinDatagrams(row.packets));
    }
    index = 0;
    for (const auto& conversation : sessionConversations()) {
        writeSeed(conversations, index++, velloway::fuzz::joinDatagrams(conversation));
    }
    index = 0;
    for (const auto& row : velloway::test::journalCases()) {
        writeSeed(journals, index++, row.bytes());
    }
    return 0;
}
