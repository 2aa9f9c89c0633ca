/*
 * Decodes one or more bzip2 streams stored back to back in a source stream and writes them to a
 * destination, reusing one 64 KiB input buffer for all of them. Before each stream, LooksLikeBzip2
 * checks the head of the buffered input. A fresh library context then decodes that stream, and any
 * input it did not consume moves to the front of the buffer to be tested as the next stream's
 * head. A missing header on the first stream is an error; on a later one it simply ends the
 * decoding.
 */
#include "archive/AbBzip2Decoder.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/AbExceptions.h"

namespace archive {

namespace {

// Size of both the input and the output buffer; the input buffer must hold at least the 10 header
// bytes LooksLikeBzip2 needs.
constexpr std::size_t kBufferSize = 64 * 1024;

// One decompression context of the library, ended however the decoding ends.
class TBzip2Context {
public:
    TBzip2Context() {
        // Verbosity 0 and small 0: no library messages, and the normal memory mode rather than the
        // reduced, slower one.
        const int result = BZ2_bzDecompressInit(&stream, 0, 0);
        if (result != BZ_OK)
            throw EAbBzip2Error(result);
    }
    // Ends the context on every way out of the decoding loop, a throw included, so the library's
    // block memory is released.
    ~TBzip2Context() { BZ2_bzDecompressEnd(&stream); }
    // Not copyable: two copies would end the same library state twice.
    TBzip2Context(const TBzip2Context&) = delete;
    TBzip2Context& operator=(const TBzip2Context&) = delete;

    // Zero-initialised, so the allocator fields are null and the library uses its default
    // allocation.
    bz_stream stream{};
};

}  // namespace

// Needs all 10 header bytes, e.g. "BZh9" plus one of the two six-byte magics; a shorter tail after
// the last stream gives false, so decoding stops there instead of failing.
bool LooksLikeBzip2(std::string_view aHead) {
    return aHead.size() >= 10 && aHead.substr(0, 3) == "BZh" && aHead[3] >= '1' && aHead[3] <= '9' &&
           (aHead.substr(4, 6) == "1AY&SY" || aHead.substr(4, 6) == "\x17\x72\x45\x38\x50\x90");
}

std::int64_t DecodeBzip2Streams(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aLimit,
                                const std::function<void(std::int64_t)>& aOnProgress) {
    std::vector<char> input(kBufferSize), output(kBufferSize);
    std::size_t inputLength = 0;  // unused bytes at the start of input
    std::int64_t sourceRead = 0, written = 0;
    // Fills input behind the inputLength bytes it holds; false at the end of the source.
    const auto refill = [&] {
        const std::size_t got = aSource.Read(input.data() + inputLength, input.size() - inputLength);
        inputLength += got;
        sourceRead += static_cast<std::int64_t>(got);
        if (aOnProgress && got > 0)
            aOnProgress(sourceRead);
        return got > 0;
    };
    // first is true only on the first pass, so only a missing first header raises.
    for (bool first = true;; first = false) {
        // One refill tops up a short remainder, e.g. 3 leftover bytes become up to 64 KiB; at the
        // source's end the header check below sees the short buffer and stops.
        if (inputLength < 10)
            refill();
        if (!LooksLikeBzip2(std::string_view(input.data(), inputLength))) {
            if (first)
                throw EAbBzip2Error(BZ_DATA_ERROR_MAGIC);
            break;
        }
        // A new context for each stream: the library reports BZ_STREAM_END once per context and
        // decodes nothing after it.
        TBzip2Context context;
        bz_stream& stream = context.stream;
        stream.next_in = input.data();
        stream.avail_in = static_cast<unsigned>(inputLength);
        for (int result = BZ_OK; result != BZ_STREAM_END;) {
            if (stream.avail_in == 0) {
                // All buffered input was consumed, so the refill starts at the front; a source end
                // here means the stream stopped before its end marker.
                inputLength = 0;
                if (!refill())
                    throw EAbBzip2Error(BZ_UNEXPECTED_EOF);
                stream.next_in = input.data();
                stream.avail_in = static_cast<unsigned>(inputLength);
            }
            // Output room is capped by the remaining limit, so no byte past aLimit is written:
            // with aLimit 100000 and 65536 written, room is 34464.
            const std::size_t room =
                aLimit < 0 ? output.size()
                           : static_cast<std::size_t>(std::min<std::int64_t>(aLimit - written,
                                                                              static_cast<std::int64_t>(output.size())));
            stream.next_out = output.data();
            stream.avail_out = static_cast<unsigned>(room);
            result = BZ2_bzDecompress(&stream);
            if (result != BZ_OK && result != BZ_STREAM_END)
                throw EAbBzip2Error(result);
            const std::size_t produced = room - stream.avail_out;
            aDest.WriteBuffer(output.data(), produced);
            written += static_cast<std::int64_t>(produced);
            if (aLimit >= 0 && written >= aLimit)
                return written;
        }
        // What is left over may start the next stream.
        inputLength = stream.avail_in;
        std::memmove(input.data(), stream.next_in, inputLength);
    }
    return written;
}

}  // namespace archive
