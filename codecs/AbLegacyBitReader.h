// The bit reader of the legacy zip decoders: the bits of a source stream,
// least-significant bit of each byte first; a value that spans bytes takes
// its low bits from the earlier byte.
//
// Invariant: bits_ holds count_ unread bits at its bottom; above them are
// zero bits or the input bits that follow (a refill may load a few bits
// early and counts them later). Peek(n) first tops the buffer up to at
// least 57 bits while input remains, so the n bits it returns are the next
// n of the input, with zero bits past its end. Consuming a bit that is not there
// (Skip or Read beyond the end) is the one check against truncated input:
// it raises EAbUnzipHelperError, so a cut stream never ends as complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Stream.h"

namespace codecs {

class TAbLegacyBitReader {
public:
    static constexpr unsigned kMaxPeek = 32;

    explicit TAbLegacyBitReader(platform::TStream& aSource);
    TAbLegacyBitReader(const TAbLegacyBitReader&) = delete;
    TAbLegacyBitReader& operator=(const TAbLegacyBitReader&) = delete;

    // 1 to kMaxPeek bits, none consumed.
    std::uint32_t Peek(unsigned aCount) {
        if (count_ < aCount)
            Fill();
        return static_cast<std::uint32_t>(bits_) & Mask(aCount);
    }
    void Skip(unsigned aCount) {
        if (aCount > count_)
            Overrun();
        bits_ >>= aCount;
        count_ -= aCount;
    }
    std::uint32_t Read(unsigned aCount) {
        const std::uint32_t value = Peek(aCount);
        Skip(aCount);
        return value;
    }

private:
    static constexpr std::uint32_t Mask(unsigned aCount) {
        return aCount >= 32 ? 0xFFFFFFFFu : (1u << aCount) - 1;
    }
    void Fill();
    // Reads the next block of the source; false at its end.
    bool Load();
    [[noreturn]] static void Overrun();

    platform::TStream& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool sourceEnded_ = false;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

}  // namespace codecs
