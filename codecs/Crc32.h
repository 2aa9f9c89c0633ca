// CRC-32 as zip, gzip and PNG use it: the reflected polynomial 0xEDB88320,
// a register that starts at all ones and is complemented at the end.
//
// UpdateCrc32 works on the raw register so that a checksum can be carried
// across many pieces of data: start with kCrc32Initial, feed every piece,
// complement the register once at the end (or call Crc32 for one buffer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace codecs {

inline constexpr std::uint32_t kCrc32Initial = 0xFFFFFFFFu;

std::uint32_t UpdateCrc32(std::uint32_t aRegister, const void* aData, std::size_t aCount);

inline std::uint32_t Crc32(const void* aData, std::size_t aCount) {
    return ~UpdateCrc32(kCrc32Initial, aData, aCount);
}

// One byte of the byte-wise algorithm, for work that interleaves the CRC
// with other steps byte by byte (the keys of traditional zip encryption).
extern const std::array<std::uint32_t, 256> kCrc32ByteTable;

inline std::uint32_t Crc32Byte(std::uint32_t aRegister, std::uint8_t aByte) {
    return (aRegister >> 8) ^ kCrc32ByteTable[(aRegister ^ aByte) & 0xFF];
}

}  // namespace codecs
