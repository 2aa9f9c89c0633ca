/*
 * Buffering and padding shared by MD4 and MD5: MdFeed runs each full 64-byte block through the
 * given transform and keeps the rest in Buffer. MdFinish sends the padding down the same path.
 */
#include "http/auth/MdBlocks.h"

#include <algorithm>
#include <cstring>

#include "http/auth/HexText.h"

void MdStart(TMdBlocks& Blocks) {
    Blocks.State = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    Blocks.Length = 0;
}

void MdFeed(TMdBlocks& Blocks, const void* Data, std::size_t Count, TMdTransform Transform) {
    const auto* in = static_cast<const std::uint8_t*>(Data);
    // Length % 64 bytes wait in Buffer; if topping it up still leaves it short, Count was fully
    // taken.
    const std::size_t used = Blocks.Length % 64;
    Blocks.Length += Count;
    if (used > 0) {
        const std::size_t take = std::min(Count, 64 - used);
        std::memcpy(Blocks.Buffer.data() + used, in, take);
        in += take;
        Count -= take;
        if (used + take < 64)
            return;
        Transform(Blocks.State, Blocks.Buffer.data());
    }
    for (; Count >= 64; in += 64, Count -= 64)
        Transform(Blocks.State, in);
    if (Count > 0)
        std::memcpy(Blocks.Buffer.data(), in, Count);
}

std::array<std::uint8_t, 16> MdFinish(TMdBlocks& Blocks, TMdTransform Transform) {
    const std::uint64_t bits = Blocks.Length * 8;
    const std::uint8_t pad = 0x80;
    MdFeed(Blocks, &pad, 1, Transform);
    const std::uint8_t zero[64] = {};
    // The zeros bring Length % 64 to 56, so the 8 length bytes end a block. After 55 bytes plus
    // 0x80, no zeros are needed; after 56 plus 0x80 there are 63.
    MdFeed(Blocks, zero, (64 + 56 - Blocks.Length % 64) % 64, Transform);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    MdFeed(Blocks, length, 8, Transform);
    std::array<std::uint8_t, 16> digest;
    for (int i = 0; i < 4; ++i)
        StoreLe32(digest.data() + 4 * i, Blocks.State[i]);
    Blocks = TMdBlocks{};
    return digest;
}
