/*
 * MD5 on the same block code as MD4: Transform runs the 64 steps on one block and is handed to
 * MdFeed and MdFinish, which keep the buffer, the length and the padding. Md5Start sets the state,
 * Md5Feed may follow any number of times, and Md5Finish pads, returns the digest and clears the
 * context. Md5ToHex and Md5Of are shortcuts over that sequence.
 */
#include "http/auth/Md5.h"

#include "http/auth/HexText.h"

namespace {

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The per-step constants: floor(abs(sin(i + 1)) * 2^32).
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Transform(TMdState& state, const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Each 16 steps form one round, which picks the mixing function, the order of the words
        // and the row of shifts.
        const int round = i / 16;
        std::uint32_t f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        // Word order examples: step 16 takes word (80 + 1) % 16 = 1, step 32 takes (96 + 5) % 16 =
        // 5, and step 48 takes 336 % 16 = 0.
        case 1: f = (d & b) | (~d & c); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        const std::uint32_t next = b + Rotl(a + f + kSine[i] + x[k], kShift[round][i % 4]);
        // The names turn so the next step works on the old d; 64 steps bring every name back to
        // its own register before the state is added.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Start(TMd5Context& Context) {
    MdStart(Context);
}

void Md5Feed(TMd5Context& Context, const void* Data, std::size_t Count) {
    MdFeed(Context, Data, Count, Transform);
}

TMd5Digest Md5Finish(TMd5Context& Context) {
    return MdFinish(Context, Transform);
}

std::string Md5ToHex(const TMd5Digest& Digest) {
    return HexLower(std::string_view(reinterpret_cast<const char*>(Digest.data()), Digest.size()));
}

TMd5Digest Md5Of(std::string_view Bytes) {
    TMd5Context context;
    Md5Start(context);
    Md5FeedText(context, Bytes);
    return Md5Finish(context);
}
