#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qivutils/CRC16.h"

namespace {

// Bit-by-bit CRC-16/XMODEM, independent of the tables under test.
std::uint16_t ReferenceCrc(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

struct CrcDeleter {
    void operator()(CCRC16* p) const { DeleteCRC16(p); }
};
using CrcPtr = std::unique_ptr<CCRC16, CrcDeleter>;

struct Vector {
    const char* name;
    std::vector<std::uint8_t> data;
    unsigned short seed;
    unsigned short expected;
};

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> Ramp() {
    std::vector<std::uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(CRC16, KnownVectors) {
    const CrcPtr crc(CreateCRC16());
    crc->CRC16Init();
    const std::vector<Vector> vectors = {
        {"check value", Bytes("123456789"), 0, 0x31C3},
        {"empty keeps the seed", {}, 0xBEEF, 0xBEEF},
        {"A", Bytes("A"), 0, 0x58E5},
        {"single zero", {0x00}, 0, 0x0000},
        {"ramp 0..255", Ramp(), 0, ReferenceCrc(0, Ramp().data(), 256)},
        {"seed FFFF", Bytes("123456789"), 0xFFFF, 0x29B1},  // CRC-16/CCITT-FALSE check value
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(crc->ComputeCRC16(v.seed, v.data.data(), static_cast<int>(v.data.size())), v.expected) << v.name;
    }
}

TEST(CRC16, MatchesTheBitwiseReferenceAtEveryLengthAndAlignment) {
    CCRC16 crc;
    std::mt19937 rng(7);
    std::vector<std::uint8_t> buf(80);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t n = 0; n + offset <= buf.size(); ++n) {
            const auto seed = static_cast<std::uint16_t>(rng());
            ASSERT_EQ(crc.ComputeCRC16(seed, buf.data() + offset, static_cast<int>(n)),
                      ReferenceCrc(seed, buf.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
}

TEST(CRC16, ChainingEqualsOnePass) {
    CCRC16 crc;
    std::vector<std::uint8_t> data(1000);
    std::mt19937 rng(11);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const unsigned short whole = crc.ComputeCRC16(0, data.data(), 1000);
    for (int cut : {0, 1, 7, 8, 9, 500, 999, 1000}) {
        const unsigned short a = crc.ComputeCRC16(0, data.data(), cut);
        EXPECT_EQ(crc.ComputeCRC16(a, data.data() + cut, 1000 - cut), whole) << cut;
    }
}

TEST(CRC16, NonPositiveLengthOrNullDataReturnsTheSeed) {
    CCRC16 crc;
    const char x = 'x';
    EXPECT_EQ(crc.ComputeCRC16(0x1234, &x, 0), 0x1234);
    EXPECT_EQ(crc.ComputeCRC16(0x1234, &x, -5), 0x1234);
    EXPECT_EQ(crc.ComputeCRC16(0x1234, nullptr, 10), 0x1234);
}

}  // namespace
