/*
 * A lazily seeded xorshift32 behind one mutex: the first call seeds gState, every call advances it
 * by three shift-xors, and a multiply-shift maps the state onto 0 to N - 1.
 */
#include "http/auth/RandomBelow.h"

#include <chrono>
#include <mutex>

#include "http/auth/HexText.h"
#include "http/auth/Md5.h"
#include "platform/SystemRandom.h"

namespace {

std::mutex gMutex;
std::uint32_t gState = 0;

std::uint32_t Seed() {
    TMd5Context context;
    Md5Start(context);
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    Md5Feed(context, &now, sizeof now);
    std::uint8_t entropy[8];
    if (platform::SystemRandomBytes(entropy, sizeof entropy))
        Md5Feed(context, entropy, sizeof entropy);
    const TMd5Digest digest = Md5Finish(context);
    // Zero is skipped because xorshift keeps zero at zero, and zero also marks gState as unseeded.
    for (int offset = 0; offset < 12; ++offset)
        if (const std::uint32_t v = LoadLe32(digest.data() + offset); v != 0)
            return v;
    return 0x92D68CA2;
}

}  // namespace

std::uint32_t RandomBelow(std::uint32_t N) {
    std::lock_guard lock(gMutex);
    if (gState == 0)
        gState = Seed();
    gState ^= gState << 13;
    gState ^= gState >> 17;
    gState ^= gState << 5;
    // Example: N = 10 and state 0x80000000 give 10 × 2^31 >> 32 = 5.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(N) * gState) >> 32);
}
