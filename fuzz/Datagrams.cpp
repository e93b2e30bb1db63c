#include "Datagrams.h"

#include <algorithm>

namespace velloway::fuzz {

std::vector<ByteView> splitDatagrams(const std::uint8_t* data, std::size_t size) {
    std::vector<ByteView> datagrams;
    const ByteView input(data, size);
    std::size_t index = 0;
    while (index + 2 <= input.size()) {
        const std::size_t length = static_cast<std::size_t>(input[index]) << 8 | input[index + 1];
        index += 2;
        const std::size_t taken = std::min(length, input.size() - index);
        datagrams.push_back(input.subspan(index, taken));
        index += taken;
    }
    return datagrams;
}

Bytes joinDatagrams(const std::vector<Bytes>& datagrams) {
    Bytes joined;
    for (const Bytes& datagram : datagrams) {
        joined.push_back(static_cast<std::uint8_t>(datagram.size() >> 8));
        joined.push_back(static_cast<std::uint8_t>(datagram.size()));
        joined.insert(joined.end(), datagram.begin(), datagram.end());
    }
    return joined;
}

} // namespace velloway::fuzz
