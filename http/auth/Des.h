// Single-block DES encryption (FIPS 46-3): all NTLM's LM and NTLMv1
// responses need. Speed does not matter here (a handful of blocks per
// message), so the permutations are plain table walks.
#pragma once

#include <array>
#include <cstdint>

using TDesBlock = std::array<std::uint8_t, 8>;

// Encrypts Block with a 64-bit key (the low bit of each byte, parity, is ignored).
TDesBlock DesEncrypt(const TDesBlock& Key, const TDesBlock& Block);
// A 56-bit key given as 7 bytes, spread over 8 bytes of 7 bits each (low bit 0).
TDesBlock DesKeyFrom7(const std::uint8_t* Key7);
