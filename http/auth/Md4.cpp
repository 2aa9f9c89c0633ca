/*
 * MD4 on top of the shared block code: Md4Start sets the state words, Md4Feed passes each full
 * 64-byte block to Transform, and Md4Finish pads, returns the digest and clears Started. Started
 * enforces the order start, feed, finish, so a finished context must be started again before
 * reuse. Md4Of runs that sequence on one piece of bytes.
 */
#include "http/auth/Md4.h"

#include "http/auth/HexText.h"

namespace {

// Every shift passed below lies between 3 and 19, so neither shift count reaches 32.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(TMdState& state, const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1: F, words in order.
    static constexpr int s1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = Rotl(a + ((b & c) | (~b & d)) + x[i], s1[i % 4]);
        // The four names turn by one so that the next step updates the old d; after 16 steps, a
        // multiple of four, each name holds its own register again.
        a = d, d = c, c = b, b = t;
    }
    // Round 2: G, words by column, constant sqrt(2).
    static constexpr int s2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // k walks the words by column: i = 1 gives word 4, i = 4 gives word 1, i = 5 gives word 5.
        const int k = (i % 4) * 4 + i / 4;
        const std::uint32_t t = Rotl(a + ((b & c) | (b & d) | (c & d)) + x[k] + 0x5a827999, s2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    // Round 3: H, words in bit-reversed order, constant sqrt(3).
    static constexpr int s3[4] = {3, 9, 11, 15};
    static constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = Rotl(a + (b ^ c ^ d) + x[order3[i]] + 0x6ed9eba1, s3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void RequireStarted(const TMd4Context& Context) {
    if (!Context.Started)
        throw MD4Exception("MD4 not initialized");
}

}  // namespace

void Md4Start(TMd4Context& Context) {
    MdStart(Context.Blocks);
    Context.Started = true;
}

void Md4Feed(TMd4Context& Context, const void* Data, std::size_t Count) {
    RequireStarted(Context);
    MdFeed(Context.Blocks, Data, Count, Transform);
}

std::array<std::uint8_t, 16> Md4Finish(TMd4Context& Context) {
    RequireStarted(Context);
    Context.Started = false;
    return MdFinish(Context.Blocks, Transform);
}

std::array<std::uint8_t, 16> Md4Of(std::string_view Bytes) {
    TMd4Context context;
    Md4Start(context);
    Md4Feed(context, Bytes.data(), Bytes.size());
    return Md4Finish(context);
}
