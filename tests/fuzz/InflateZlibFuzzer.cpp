// Inflate against zlib on the same raw Deflate input: wherever zlib decodes
// a complete stream, Inflate gives the same bytes and stops at the same
// input byte; wherever zlib refuses or runs out of input, Inflate fails
// too, after writing what zlib wrote.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codecs/Inflate.h"
#include "platform/MemoryStream.h"

namespace {

struct ZlibResult {
    std::string output;
    bool complete = false;
    std::size_t consumed = 0;
};

ZlibResult ZlibInflate(std::string_view aCompressed) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    ZlibResult result;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aCompressed.data()));
    z.avail_in = static_cast<uInt>(aCompressed.size());
    std::string chunk(65536, '\0');
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        result.output.append(chunk.data(), chunk.size() - z.avail_out);
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
            break;  // input used up without an end
    }
    result.complete = rc == Z_STREAM_END;
    result.consumed = z.total_in;
    inflateEnd(&z);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
    const ZlibResult zlib = ZlibInflate(input);

    platform::TMemoryStream source(input), dest;
    codecs::TAbDeflateHelper helper;
    helper.SetOptions(0);
    bool failed = false;
    try {
        codecs::Inflate(source, dest, &helper);
    } catch (const codecs::EAbInflateError&) {
        failed = true;
    }
    if (dest.Bytes() != zlib.output || failed == zlib.complete)
        std::abort();
    if (zlib.complete && helper.CompressedSize() != static_cast<std::int64_t>(zlib.consumed))
        std::abort();
    return 0;
}
