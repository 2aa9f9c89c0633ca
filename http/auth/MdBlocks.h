// The part that MD4 and MD5 share: 64-byte blocks, four 32-bit state words,
// padding with 0x80, zeros and the bit length (little-endian), and the
// digest as the state words in little-endian order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TMdState = std::array<std::uint32_t, 4>;
using TMdTransform = void (*)(TMdState& State, const std::uint8_t* Block);

struct TMdBlocks {
    TMdState State{};
    std::uint64_t Length = 0;  // bytes fed so far
    std::array<std::uint8_t, 64> Buffer{};
};

// Both algorithms start from the same state.
void MdStart(TMdBlocks& Blocks);
void MdFeed(TMdBlocks& Blocks, const void* Data, std::size_t Count, TMdTransform Transform);
// Pads, runs the last blocks and clears Blocks.
std::array<std::uint8_t, 16> MdFinish(TMdBlocks& Blocks, TMdTransform Transform);
