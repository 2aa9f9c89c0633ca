/*
 * Reads the parameter word through the range decoder's byte reader and checks it, then builds the
 * model and starts range decoding. Symbols are decoded one at a time into a 4,096-byte block,
 * which is written out whenever it fills and once more at the end.
 */
#include "codecs/AbPPMd.h"

#include <cstdint>
#include <string>

#include "codecs/AbPPMdError.h"
#include "codecs/AbPPMdModel.h"
#include "codecs/AbPPMdRangeDecoder.h"

namespace codecs {

namespace {

constexpr std::size_t kOutputSize = 4096;

}  // namespace

void DecompressPPMd(platform::TStream& aSource, platform::TStream& aDest) {
    TAbPPMdRangeDecoder decoder(aSource);
    const unsigned low = decoder.NextByte();
    const unsigned parameters = low | static_cast<unsigned>(decoder.NextByte()) << 8;
    // Worked example: word 0x1035 gives order 5 + 1 = 6, memory (0x03 + 1) << 20 = 4 MiB, and
    // restoration method 1.
    const unsigned order = (parameters & 15) + 1;
    const std::uint32_t memory = (((parameters >> 4) & 255) + 1) << 20;
    const unsigned restoreMethod = parameters >> 12;
    if (order < TAbPPMdModel::kMinOrder || restoreMethod > TAbPPMdModel::kFreeze)
        throw EAbPPMdError("Unsupported PPMd parameters: order " + std::to_string(order) + ", restoration method " +
                           std::to_string(restoreMethod));

    TAbPPMdModel model(order, memory, restoreMethod);
    if (!decoder.Init())
        throw EAbPPMdError("Damaged PPMd data");
    std::uint8_t output[kOutputSize];
    std::size_t filled = 0;
    for (;;) {
        const int symbol = model.DecodeSymbol(decoder);
        // -1 is the end mark; any other negative value is damaged data. Both first write out the
        // partly filled block.
        if (symbol < 0) {
            aDest.WriteBuffer(output, filled);
            if (symbol != -1)
                throw EAbPPMdError("Damaged PPMd data");
            return;
        }
        output[filled++] = static_cast<std::uint8_t>(symbol);
        if (filled == kOutputSize) {
            aDest.WriteBuffer(output, filled);
            filled = 0;
        }
    }
}

}  // namespace codecs
