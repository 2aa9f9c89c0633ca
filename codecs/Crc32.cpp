// Slicing-by-8: eight tables let the loop fold eight input bytes into the
// register with eight independent lookups per step instead of a chain of
// eight dependent ones, which is what limits the byte-wise algorithm.
// Table k holds the CRC of a byte followed by k zero bytes.
#include "codecs/Crc32.h"

#include <array>
#include <cstring>

namespace codecs {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables MakeTables() {
    SliceTables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
    return tables;
}

constexpr SliceTables kTables = MakeTables();

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the register is little-endian like the hosts we build for
}

}  // namespace

std::uint32_t UpdateCrc32(std::uint32_t aRegister, const void* aData, std::size_t aCount) {
    const auto* p = static_cast<const std::uint8_t*>(aData);
    std::uint32_t crc = aRegister;
    while (aCount > 0 && (reinterpret_cast<std::uintptr_t>(p) & 7) != 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
        --aCount;
    }
    while (aCount >= 8) {
        const std::uint32_t low = Load32(p) ^ crc;
        const std::uint32_t high = Load32(p + 4);
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
              kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
        p += 8;
        aCount -= 8;
    }
    while (aCount > 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
        --aCount;
    }
    return crc;
}

}  // namespace codecs
