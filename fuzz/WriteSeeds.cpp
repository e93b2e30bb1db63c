// Writes the fuzzers' seed corpora from the unit tests' wire tables:
// write_seeds <applemidi folder> <parser folder>

#include "Datagrams.h"
#include "protocol/ProtocolVectors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void writeSeed(const std::filesystem::path& folder, std::size_t index,
               const velloway::Bytes& bytes) {
    std::ofstream file(folder / ("seed-" + std::to_string(index)), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <applemidi folder> <parser folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path commands(argv[1]);
    const std::filesystem::path packets(argv[2]);
    std::filesystem::create_directories(commands);
    std::filesystem::create_directories(packets);
    std::size_t index = 0;
    for (const auto& row : velloway::test::appleMIDIDecodeCases()) {
        writeSeed(commands, index++, row.datagram);
    }
    index = 0;
    for (const auto& row : velloway::test::rtpMIDIParseCases()) {
        writeSeed(packets, index++, velloway::fuzz::joinDatagrams(row.packets));
    }
    return 0;
}
