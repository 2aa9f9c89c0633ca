#include "codecs/AbLZMA.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace codecs {

namespace {

constexpr std::size_t kBufferSize = 65536;
// Each of these codes picks its message from LZMAErrorText: 1 damaged data, 2 no memory, 4
// properties refused, 9 a short write to aDest.
constexpr int kDataError = 1, kMemoryError = 2, kUnsupported = 4, kWriteError = 9;

struct TLzmaEnd {
    void operator()(lzma_stream* aStream) const { lzma_end(aStream); }
};

// lc, lp and pb from the first property byte (lc + 9 * (lp + 5 * pb)).
void SetLiteralAndPositionBits(lzma_options_lzma& aOptions, std::uint8_t aByte) {
    // 9 * 5 * 5 = 225 is the first byte whose pb would be 5 or more; pb / 45 of byte 225 is 5,
    // outside the range LZMA allows.
    if (aByte >= 9 * 5 * 5)
        throw EAbLZMAException(kUnsupported);
    // Worked example with the common byte 93: lc = 93 % 9 = 3, lp = 93 / 9 % 5 = 0, pb = 93 / 45 =
    // 2.
    aOptions.lc = aByte % 9;
    aOptions.lp = aByte / 9 % 5;
    aOptions.pb = aByte / 45;
    // liblzma cannot decode lc + lp above LZMA_LCLP_MAX, so such properties are refused here,
    // before any decoder is opened.
    if (aOptions.lc + aOptions.lp > LZMA_LCLP_MAX)
        throw EAbLZMAException(kUnsupported);
}

lzma_options_lzma ReadProperties(platform::TStream& aSource, std::int64_t aUncompressedSize) {
    std::uint8_t header[4];
    if (aSource.Read(header, 4) != 4)
        throw EAbLZMAException(kDataError);
    // Bytes 0 and 1 are skipped. Only the little-endian properties size is checked, and LZMA1
    // needs exactly 5 property bytes.
    const unsigned propertiesSize = header[2] | header[3] << 8;
    if (propertiesSize != 5)
        throw EAbLZMAException(kUnsupported);
    std::uint8_t properties[5];
    if (aSource.Read(properties, 5) != 5)
        throw EAbLZMAException(kDataError);
    lzma_options_lzma options{};
    SetLiteralAndPositionBits(options, properties[0]);
    // The top byte is cast first, so shifting it by 24 cannot overflow a promoted int when its
    // high bit is set.
    const std::uint32_t dictionary = properties[1] | properties[2] << 8 | properties[3] << 16 |
                                     static_cast<std::uint32_t>(properties[4]) << 24;
    if (dictionary > kMaxLZMADictionarySize)
        throw EAbLZMAException(kUnsupported);
    // The dictionary is clamped to the item size, since it never holds more than was decoded, and
    // raised to liblzma's minimum. Example: an 8 MiB dictionary for a 100000-byte item allocates
    // 100000 bytes.
    options.dict_size = std::max<std::uint32_t>(
        LZMA_DICT_SIZE_MIN, static_cast<std::uint32_t>(std::min<std::int64_t>(dictionary, aUncompressedSize)));
    // The end marker is allowed but not required. The exact size is handed to liblzma, so it stops
    // there either way.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, static_cast<std::uint64_t>(aUncompressedSize));
    return options;
}

// Memory and option failures keep their meaning; every other liblzma status counts as damaged
// data.
int ErrorCodeOf(lzma_ret aResult) {
    switch (aResult) {
    case LZMA_MEM_ERROR: return kMemoryError;
    case LZMA_OPTIONS_ERROR: return kUnsupported;
    default: return kDataError;
    }
}

}  // namespace

std::string LZMAErrorText(int aCode) {
    switch (aCode) {
    case 1: return "LZMA Data Error.";
    case 2: return "LZMA Memory Error.";
    case 3: return "LZMA CRC Error.";
    case 4: return "LZMA \"Unsupported\" Error.";
    case 5: return "LZMA Parameter Error.";
    case 6: return "LZMA Input EOF Error.";
    case 7: return "LZMA Output EOF Error.";
    case 8: return "LZMA Read Error.";
    case 9: return "LZMA Write Error.";
    case 10: return "LZMA Progress Error.";
    case 11: return "LZMA \"Fail\" Error.";
    case 12: return "LZMA Thread Error.";
    case 16: return "LZMA Archive Error.";
    case 17: return "LZMA \"No Archive\" Error.";
    default: return "Unknown LZMA error (" + std::to_string(aCode) + ")";
    }
}

void DecompressLZMA(platform::TStream& aSource, platform::TStream& aDest, std::int64_t aUncompressedSize) {
    lzma_options_lzma options = ReadProperties(aSource, aUncompressedSize);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (const lzma_ret result = lzma_raw_decoder(&stream, filters); result != LZMA_OK)
        throw EAbLZMAException(ErrorCodeOf(result));
    // From here on, lzma_end runs on every return and throw, freeing the dictionary.
    const std::unique_ptr<lzma_stream, TLzmaEnd> ending(&stream);

    std::vector<std::uint8_t> input(kBufferSize), output(kBufferSize);
    std::int64_t left = aUncompressedSize;
    bool inputEnded = false;
    for (;;) {
        // The input block is refilled only once it is fully consumed. A read of 0 bytes marks the
        // end, and after that LZMA_FINISH is passed.
        if (stream.avail_in == 0 && !inputEnded) {
            stream.next_in = input.data();
            stream.avail_in = aSource.Read(input.data(), input.size());
            inputEnded = stream.avail_in == 0;
        }
        // Short input is the caller's to find.
        if (inputEnded && left > 0)
            return;
        // Once the size is reached liblzma only checks the end (and takes
        // an end marker if one follows): it writes nothing more.
        const std::size_t room = static_cast<std::size_t>(std::clamp<std::int64_t>(left, 1, kBufferSize));
        stream.next_out = output.data();
        stream.avail_out = room;
        // Kept to tell afterwards whether this call consumed any input.
        const std::size_t availableIn = stream.avail_in;
        const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        const std::size_t produced = room - stream.avail_out;
        if (result != LZMA_OK && result != LZMA_STREAM_END)
            throw EAbLZMAException(ErrorCodeOf(result));
        if (produced > 0 && aDest.Write(output.data(), produced) != produced)
            throw EAbLZMAException(kWriteError);
        left -= static_cast<std::int64_t>(produced);
        if (result == LZMA_STREAM_END)
            return;
        // No output and no input consumed, with bytes still due or input ended, means the stream
        // cannot progress. It counts as damaged data instead of looping.
        if (produced == 0 && stream.avail_in == availableIn && (left > 0 || inputEnded))
            throw EAbLZMAException(kDataError);
    }
}

}  // namespace codecs
