// The content decoders of the HTTP client (gzip, deflate, br, zstd, and
// chains of them) on any body. Input: the Content-Encoding value, a line
// end, then the body. The body is decoded twice, once handed over whole
// and once in small pieces as a network delivers it: both must give the
// same bytes and the same outcome, and a failure must be the coding's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/ContentDecoders.h"
#include "http/THttpContCodHandler.h"
#include "platform/MemoryStream.h"

namespace {

struct Decoded {
    std::string bytes;
    bool failed = false;
};

Decoded Decode(const std::string& aEncodings, std::string_view aBody, bool aInPieces) {
    platform::TMemoryStream sink;
    platform::TStream* output = &sink;
    Decoded result;
    THttpContCodHandler handler(&output, [&](const void* aBuffer, int aCount) {
        result.bytes.append(static_cast<const char*>(aBuffer), static_cast<std::size_t>(aCount));
    });
    handler.SetEnabled(true);
    handler.Prepare(aEncodings);
    try {
        std::size_t piece = aInPieces ? 1 : aBody.size();
        for (std::size_t at = 0; at < aBody.size(); at += piece, piece = piece % 97 + 1)
            handler.WriteBuffer(aBody.data() + at, static_cast<int>(std::min(piece, aBody.size() - at)));
        handler.Complete();
    } catch (const EHttpContentCodingException&) {
        result.failed = true;
    }
    if (sink.Bytes() != result.bytes)
        std::abort();  // the receiving stream and the event disagree
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static const bool registered = (RegisterContentDecoders(), true);
    (void)registered;
    const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
    const std::size_t cut = input.find('\n');
    if (cut == std::string_view::npos || cut > 64)
        return 0;
    const std::string encodings(input.substr(0, cut));
    const std::string_view body = input.substr(cut + 1);

    const Decoded whole = Decode(encodings, body, false);
    const Decoded pieces = Decode(encodings, body, true);
    // A failure may come after more or less output depending on where the
    // pieces end; a success must be the same bytes.
    if (whole.failed != pieces.failed || (!whole.failed && whole.bytes != pieces.bytes))
        std::abort();
    if (whole.failed) {
        const std::size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
        if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0)
            std::abort();
    }
    return 0;
}
