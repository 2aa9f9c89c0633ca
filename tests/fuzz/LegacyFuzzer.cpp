// One legacy zip decoder (KT_FUZZ_METHOD: 1 Shrink, 2 Reduce, 6 Implode)
// on raw input. Input: a settings byte (Reduce: the factor in bits 0-1;
// Implode: bit 0 the 8 KiB dictionary, bit 1 three trees), three bytes of
// uncompressed size (little-endian, at most 1 MiB), then the item's data.
// The decoder writes exactly that size, or fails with its own error
// having written no more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/AbUnzipHelper.h"
#include "codecs/AbUnzipHelperError.h"
#include "platform/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < 4)
        return 0;
    const std::uint8_t settings = aData[0];
    const std::int64_t size = (aData[1] | aData[2] << 8 | aData[3] << 16) & 0xFFFFF;
    platform::TMemoryStream input(std::string_view(reinterpret_cast<const char*>(aData) + 4, aSize - 4)), output;

    codecs::TAbUnzipHelper helper(input, output);
    int method = KT_FUZZ_METHOD;
    if (method == 2)
        method += settings & 3;
    helper.SetCompressionMethod(static_cast<std::uint8_t>(method));
    helper.SetUnCompressedSize(size);
    helper.SetDictionarySize(settings & 1 ? codecs::ds8K : codecs::ds4K);
    helper.SetShannonFanoTreeCount(settings & 2 ? 3 : 2);
    try {
        helper.Execute();
    } catch (const codecs::EAbUnzipHelperError&) {
        if (output.Size() > size)
            std::abort();
        return 0;
    }
    if (output.Size() != size)
        std::abort();
    return 0;
}
