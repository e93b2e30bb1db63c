#include "Pcap.h"

#include "protocol/ByteOrder.h"

#include <stdexcept>

namespace velloway::test {

namespace {

constexpr std::uint32_t linkTypeRawIP = 101;

void appendLE32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendLE16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

PcapWriter::PcapWriter(const std::string& path) : file_(path, std::ios::binary) {
    if (!file_) {
        throw std::runtime_error("cannot write " + path);
    }
    Bytes header;
    appendLE32(header, 0xA1B2C3D4); // magic, microsecond timestamps
    appendLE16(header, 2);
    appendLE16(header, 4);
    appendLE32(header, 0);      // time zone
    appendLE32(header, 0);      // timestamp accuracy
    appendLE32(header, 262144); // snapshot length
    appendLE32(header, linkTypeRawIP);
    file_.write(reinterpret_cast<const char*>(header.data()), static_cast<long>(header.size()));
}

void PcapWriter::writeUDP(std::array<std::uint8_t, 4> source, std::uint16_t sourcePort,
                          std::array<std::uint8_t, 4> destination, std::uint16_t destinationPort,
                          ByteView payload) {
    Bytes frame;
    const auto udpLength = static_cast<std::uint16_t>(8 + payload.size());
    frame.insert(frame.end(), {0x45, 0x00});
    appendBE16(frame, static_cast<std::uint16_t>(20 + udpLength));
    frame.insert(frame.end(), {0x00, 0x00, 0x00, 0x00, 64, 17, 0x00, 0x00});
    frame.insert(frame.end(), source.begin(), source.end());
    frame.insert(frame.end(), destination.begin(), destination.end());
    appendBE16(frame, sourcePort);
    appendBE16(frame, destinationPort);
    appendBE16(frame, udpLength);
    appendBE16(frame, 0); // no checksum
    frame.insert(frame.end(), payload.begin(), payload.end());

    Bytes record;
    appendLE32(record, ++frames_); // one second apart
    appendLE32(record, 0);
    appendLE32(record, static_cast<std::uint32_t>(frame.size()));
    appendLE32(record, static_cast<std::uint32_t>(frame.size()));
    file_.write(reinterpret_cast<const char*>(record.data()), static_cast<long>(record.size()));
    file_.write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
    file_.flush();
}

} // namespace velloway::test
