/*
 * Starts the range decoder by reading four code bytes from the stream, refills its byte buffer,
 * and raises errors for exhausted input or a frequency total larger than the range.
 */
#include "codecs/AbPPMdRangeDecoder.h"

#include "codecs/AbPPMdError.h"

namespace codecs {

bool TAbPPMdRangeDecoder::Init() {
    FLow = 0;
    FRange = 0xFFFFFFFF;
    FCode = 0;
    for (int i = 0; i < 4; ++i)
        FCode = (FCode << 8) | NextByte();
    return FCode != 0xFFFFFFFF;
}

void TAbPPMdRangeDecoder::Refill() {
    const std::size_t got = FSource.Read(FBuffer, sizeof FBuffer);
    // An empty read ends decoding by exception, so NextByte never returns a byte from an empty
    // buffer.
    if (got == 0)
        throw EAbPPMdEndOfInput();
    FPos = FBuffer;
    FEnd = FBuffer + got;
}

void TAbPPMdRangeDecoder::RangeTooSmall() { throw EAbPPMdError("Damaged PPMd data: a frequency total exceeds the range"); }

}  // namespace codecs
