/*
 * Computes a 16-bit CRC eight bytes at a time from tables built in the constructor, then finishes
 * the last zero to seven bytes singly.
 */
#include "qivutils/CRC16.h"

#include <cstddef>

namespace {
constexpr std::uint16_t kPoly = 0x1021;
}

CCRC16::CCRC16() { CRC16Init(); }

void CCRC16::CRC16Init() {
    for (unsigned b = 0; b < 256; ++b) {
        std::uint16_t r = static_cast<std::uint16_t>(b << 8);
        // Shifts out the byte's eight bits: for b = 1 the register reaches 0x8000 after seven
        // shifts, and the eighth gives 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ kPoly : (r << 1));
        m_table[0][b] = r;
    }
    for (int k = 1; k < 8; ++k) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint16_t prev = m_table[k - 1][b];
            // Feeds one more zero byte through the previous table's entry, so table k needs table
            // k - 1 complete.
            m_table[k][b] = static_cast<std::uint16_t>((prev << 8) ^ m_table[0][prev >> 8]);
        }
    }
}

unsigned short CCRC16::ComputeCRC16(unsigned short seed, const void* data, int length) const {
    if (data == nullptr || length <= 0) return seed;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t n = static_cast<std::size_t>(length);
    std::uint16_t crc = seed;
    const auto& t = m_table;
    while (n >= 8) {
        // The old register affects only the first two bytes; p[0] has seven bytes after it, hence
        // t[7].
        crc = static_cast<std::uint16_t>(t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xFF)] ^
                                         t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
                                         t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *p++]);
    return crc;
}

CCRC16* CreateCRC16() { return new CCRC16; }

void DeleteCRC16(CCRC16* crc) { delete crc; }
