// Adler-32 as RFC 1950 defines it: two sums modulo 65521 packed into one
// 32-bit value, starting at 1. UpdateAdler32 continues a running value, so a
// checksum can be carried across many pieces of data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

inline constexpr std::uint32_t kAdler32Initial = 1;

std::uint32_t UpdateAdler32(std::uint32_t aAdler, const void* aData, std::size_t aCount);

inline std::uint32_t Adler32(const void* aData, std::size_t aCount) {
    return UpdateAdler32(kAdler32Initial, aData, aCount);
}

}  // namespace codecs
