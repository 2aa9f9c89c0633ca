// Inflate against zlib on the same raw Deflate input: wherever zlib decodes
// a complete stream, Inflate gives the same bytes and stops at the same
// input byte; wherever zlib refuses or runs out of input, Inflate fails
// too, after writing what zlib wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "InflateTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    const std::string input(reinterpret_cast<const char*>(aData), aSize);
    const inflatetest::ZlibResult zlib = inflatetest::ZlibInflate(input);
    const inflatetest::InflateRun ours = inflatetest::RunInflate(input, inflatetest::HelperWithOptions(0));
    if (ours.output != zlib.output || ours.error.empty() != zlib.complete)
        std::abort();
    if (zlib.complete && ours.compressedSize != static_cast<std::int64_t>(zlib.consumed))
        std::abort();
    return 0;
}
