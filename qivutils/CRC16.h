// CRC-16 of the file-transfer packets: CRC-16/XMODEM (polynomial 0x1021, most significant bit first,
// not reflected, no final xor). The seed is the initial register value, so a CRC can be continued:
// ComputeCRC16(ComputeCRC16(0, a), b) == ComputeCRC16(0, a followed by b). "123456789" from seed 0
// gives 0x31C3.
#pragma once
#include <cstdint>

/// The packet checksum. An object is read-only after construction, so threads may share one.
class CCRC16 {
public:
    /// Builds the tables (CRC16Init).
    CCRC16();

    /// Builds the lookup tables; done by the constructor, harmless to repeat.
    void CRC16Init();
    /// CRC of length bytes at data, starting from seed. A length of zero or less, or null data,
    /// returns the seed.
    unsigned short ComputeCRC16(unsigned short seed, const void* data, int length) const;

private:
    // m_table[k][b]: the register after byte b followed by k zero bytes (slicing by 8).
    std::uint16_t m_table[8][256];
};

/// A new checksum object; release it with DeleteCRC16.
CCRC16* CreateCRC16();
/// Releases an object made by CreateCRC16 (null is allowed).
void DeleteCRC16(CCRC16* crc);
