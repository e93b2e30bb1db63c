#pragma once

#include "support/Bytes.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace velloway::test {

// Writes UDP datagrams into a pcap file (raw IPv4 link type) for offline dissection.
class PcapWriter {
public:
    explicit PcapWriter(const std::string& path);

    void writeUDP(std::array<std::uint8_t, 4> source, std::uint16_t sourcePort,
                  std::array<std::uint8_t, 4> destination, std::uint16_t destinationPort,
                  ByteView payload);

private:
    std::ofstream file_;
    std::uint32_t frames_ = 0;
};

} // namespace velloway::test
