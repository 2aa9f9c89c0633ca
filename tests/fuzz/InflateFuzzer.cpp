// Inflate (or, built with KT_FUZZ_DEFLATE64=1, Deflate64) on raw input: it
// decodes or fails with its own error, says truthfully how much it read and
// wrote, and writes the same bytes whether it writes them or only tests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codecs/Inflate.h"
#include "platform/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
    const std::int32_t options = KT_FUZZ_DEFLATE64 ? codecs::dfoDeflate64 : 0;

    platform::TMemoryStream source(input), dest;
    codecs::TAbDeflateHelper helper;
    helper.SetOptions(options);
    std::uint32_t crc = 0;
    bool failed = false;
    try {
        crc = codecs::Inflate(source, dest, &helper);
    } catch (const codecs::EAbInflateError&) {
        failed = true;
    }
    if (!failed && (helper.NormalSize() != dest.Size() || helper.CompressedSize() > static_cast<std::int64_t>(aSize) ||
                    source.Position() != helper.CompressedSize()))
        std::abort();

    // Testing decodes the same stream to the same end.
    platform::TMemoryStream again(input), nothing;
    codecs::TAbDeflateHelper tester;
    tester.SetOptions(options | codecs::dfoTestOnly);
    try {
        const std::uint32_t testCrc = codecs::Inflate(again, nothing, &tester);
        if (failed || testCrc != crc || tester.NormalSize() != helper.NormalSize() || nothing.Size() != 0)
            std::abort();
    } catch (const codecs::EAbInflateError&) {
        if (!failed)
            std::abort();
    }
    return 0;
}
