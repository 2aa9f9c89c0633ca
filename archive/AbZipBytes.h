// Little-endian numbers in zip structures.
#pragma once

#include <cstdint>

namespace archive {

inline std::uint16_t GetLE16(const void* aBytes) {
    const auto* b = static_cast<const unsigned char*>(aBytes);
    // Bytes 0x34 then 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t GetLE32(const void* aBytes) {
    const auto* b = static_cast<const unsigned char*>(aBytes);
    // Each byte is widened before shifting, so a byte of 0x80 or more shifted by 24 cannot
    // overflow int.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint64_t GetLE64(const void* aBytes) {
    const auto* b = static_cast<const unsigned char*>(aBytes);
    // The low 32-bit word comes first.
    return GetLE32(b) | (static_cast<std::uint64_t>(GetLE32(b + 4)) << 32);
}

inline void PutLE16(void* aBytes, std::uint16_t aValue) {
    auto* b = static_cast<unsigned char*>(aBytes);
    // The casts keep only the low byte of each part.
    b[0] = static_cast<unsigned char>(aValue);
    b[1] = static_cast<unsigned char>(aValue >> 8);
}

}  // namespace archive
