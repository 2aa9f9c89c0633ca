#include "codecs/Adler32.h"

namespace codecs {

namespace {

constexpr std::uint32_t kBase = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo:
// the largest n with 255 n (n + 1) / 2 + (n + 1) (kBase - 1) < 2^32.
constexpr std::size_t kMaxRun = 5552;

}  // namespace

std::uint32_t UpdateAdler32(std::uint32_t aAdler, const void* aData, std::size_t aCount) {
    const auto* p = static_cast<const std::uint8_t*>(aData);
    std::uint32_t a = aAdler & 0xFFFF;
    std::uint32_t b = aAdler >> 16;
    while (aCount > 0) {
        std::size_t run = aCount < kMaxRun ? aCount : kMaxRun;
        aCount -= run;
        // Four sums at a time keep the dependency chain on b short.
        while (run >= 4) {
            a += p[0];
            b += a;
            a += p[1];
            b += a;
            a += p[2];
            b += a;
            a += p[3];
            b += a;
            p += 4;
            run -= 4;
        }
        while (run > 0) {
            a += *p++;
            b += a;
            --run;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

}  // namespace codecs
