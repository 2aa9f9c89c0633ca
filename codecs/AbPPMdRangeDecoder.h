// The range decoder under the PPMd model (the carry-less variant: the
// encoder never propagates a carry, it shrinks the range instead when the
// low end and the high end of the interval would differ in their top byte
// with too small a range left).
//
// Invariant between calls: Range >= 2^15, so a binary context's total of
// 2^14 always divides it. Damaged data can make the model's totals larger
// than Range; GetThreshold then raises EAbPPMdError instead of dividing by
// zero.
//
// Bytes come from the compressed stream through a 4,098-byte buffer; a
// refill that finds no more data raises EAbPPMdEndOfInput.
#pragma once

#include <cstdint>

#include "platform/Stream.h"

namespace codecs {

class TAbPPMdRangeDecoder {
public:
    explicit TAbPPMdRangeDecoder(platform::TStream& aSource) : FSource(aSource) {}

    // Reads the first four code bytes; false when they cannot start a
    // stream (a code of all ones).
    bool Init();

    // The position of the code inside a total of aTotal, after which
    // Decode must be called with the interval that contains it.
    std::uint32_t GetThreshold(std::uint32_t aTotal) {
        FRange /= aTotal;
        if (FRange == 0)
            RangeTooSmall();
        return FCode / FRange;
    }
    // The same for a binary context, whose total is 2^14.
    std::uint32_t GetBinThreshold() { return FCode / (FRange >>= 14); }
    void Decode(std::uint32_t aStart, std::uint32_t aSize) {
        aStart *= FRange;
        FLow += aStart;
        FCode -= aStart;
        FRange *= aSize;
        Normalize();
    }

    // The next compressed byte; the adapter reads the parameter word with it.
    std::uint8_t NextByte() {
        if (FPos == FEnd)
            Refill();
        return *FPos++;
    }

private:
    static constexpr std::uint32_t kTop = 1u << 24, kBottom = 1u << 15;

    void Normalize() {
        for (;;) {
            if ((FLow ^ (FLow + FRange)) >= kTop) {
                if (FRange >= kBottom)
                    return;
                // The interval straddles a top-byte boundary with little
                // range left: the encoder cut it at the boundary.
                FRange = (0 - FLow) & (kBottom - 1);
            }
            FCode = (FCode << 8) | NextByte();
            FRange <<= 8;
            FLow <<= 8;
        }
    }
    void Refill();
    [[noreturn]] static void RangeTooSmall();

    platform::TStream& FSource;
    std::uint32_t FRange = 0xFFFFFFFF;
    std::uint32_t FCode = 0;
    std::uint32_t FLow = 0;
    std::uint8_t FBuffer[4098];
    const std::uint8_t* FPos = FBuffer;
    const std::uint8_t* FEnd = FBuffer;
};

}  // namespace codecs
