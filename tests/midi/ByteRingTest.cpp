#include "midi/ByteRing.h"

#include "helpers/Hex.h"

#include <gtest/gtest.h>
#include <thread>

namespace velloway {
namespace {

using test::hex;
using test::toHex;

Bytes readAll(ByteRing& ring) {
    Bytes bytes(ring.readSpace());
    EXPECT_TRUE(ring.read(bytes));
    return bytes;
}

bool put(ByteRing& ring, const Bytes& bytes) {
    if (!ring.stage(bytes)) {
        return false;
    }
    ring.commit();
    return true;
}

TEST(ByteRing, StagedBytesStayHiddenUntilCommitted) {
    ByteRing ring(16);
    ASSERT_TRUE(ring.stage(hex("0102")));
    ASSERT_TRUE(ring.stage(hex("03")));
    EXPECT_EQ(ring.readSpace(), 0u);
    ring.commit();
    EXPECT_EQ(toHex(readAll(ring)), "01 02 03");
}

TEST(ByteRing, DiscardForgetsOnlyWhatIsStaged) {
    ByteRing ring(16);
    ASSERT_TRUE(put(ring, hex("0A")));
    ASSERT_TRUE(ring.stage(hex("0B0C")));
    ring.discard();
    ASSERT_TRUE(put(ring, hex("0D")));
    EXPECT_EQ(toHex(readAll(ring)), "0A 0D");
}

TEST(ByteRing, RefusesWhatDoesNotFitAndKeepsTheRest) {
    ByteRing ring(8);
    ASSERT_TRUE(put(ring, hex("0102030405")));
    ASSERT_TRUE(ring.stage(hex("0607")));
    EXPECT_FALSE(ring.stage(hex("0809")));
    EXPECT_TRUE(ring.stage(hex("08")));
    ring.commit();
    EXPECT_FALSE(ring.stage(hex("09")));
    EXPECT_EQ(toHex(readAll(ring)), "01 02 03 04 05 06 07 08");
}

TEST(ByteRing, CapacityIsRoundedUpToAPowerOfTwo) {
    ByteRing ring(5);
    EXPECT_TRUE(put(ring, Bytes(8, 0x11)));
    EXPECT_FALSE(ring.stage(hex("22")));
}

TEST(ByteRing, RecordsCrossingTheEndComeBackWhole) {
    ByteRing ring(8);
    ASSERT_TRUE(put(ring, hex("010203040506")));
    Bytes first(6);
    ASSERT_TRUE(ring.read(first));
    ASSERT_TRUE(put(ring, hex("0708090A0B0C")));
    Bytes peeked(6);
    ASSERT_TRUE(ring.peek(peeked));
    EXPECT_EQ(toHex(peeked), "07 08 09 0A 0B 0C");
    EXPECT_EQ(toHex(readAll(ring)), "07 08 09 0A 0B 0C");
}

TEST(ByteRing, ReadPeekAndSkipNeedEnoughBytes) {
    ByteRing ring(8);
    ASSERT_TRUE(put(ring, hex("0102")));
    Bytes three(3);
    EXPECT_FALSE(ring.peek(three));
    EXPECT_FALSE(ring.read(three));
    EXPECT_FALSE(ring.skip(3));
    EXPECT_TRUE(ring.skip(1));
    EXPECT_EQ(toHex(readAll(ring)), "02");
}

// A producer and a consumer on two threads: every record arrives once, whole and in order,
// through many wrap-arounds of a small ring.
TEST(ByteRing, HandsRecordsBetweenTwoThreadsIntact) {
    constexpr std::uint32_t records = 20000;
    ByteRing ring(64);
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < records; ++i) {
            const auto length = static_cast<std::uint8_t>(1 + i % 13);
            Bytes record{length};
            for (std::uint8_t k = 0; k < length; ++k) {
                record.push_back(static_cast<std::uint8_t>(i + k));
            }
            while (!put(ring, record)) {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t received = 0;
    std::uint32_t corrupt = 0;
    while (received < records) {
        std::array<std::uint8_t, 1> length{};
        if (!ring.peek(length) || ring.readSpace() < 1u + length[0]) {
            std::this_thread::yield();
            continue;
        }
        Bytes record(1u + length[0]);
        ring.read(record);
        for (std::uint8_t k = 0; k < length[0]; ++k) {
            corrupt += record[1u + k] != static_cast<std::uint8_t>(received + k);
        }
        corrupt += length[0] != 1 + received % 13;
        ++received;
    }
    producer.join();
    EXPECT_EQ(corrupt, 0u);
    EXPECT_EQ(ring.readSpace(), 0u);
}

} // namespace
} // namespace velloway
