/*
 * Decodes a WavPack stream back into the bytes of the sound file it came from. The library reads
 * through callbacks over a forward-only TStream with one byte of push-back. The header the library
 * keeps comes out first, then the samples, repacked into the file's byte layout through a 256 KiB
 * buffer, then the trailing chunks. Damaged blocks and a short sample count raise
 * std::runtime_error.
 */
#include "codecs/AbWavPack.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace codecs {

namespace {

constexpr std::size_t kOutputSize = 262144;
constexpr std::uint32_t kMaxSamplesPerUnpack = 4096;

[[noreturn]] void Fail(const std::string& aReason) {
    throw std::runtime_error("WavPack decompression failed: " + aReason);
}

// The reader the library calls: reads from the source with one byte of
// push-back, knows its position and length, and cannot seek.
struct TWavPackSource {
    platform::TStream& stream;
    std::int64_t position = 0;
    // -1 means no byte is held; a held byte is 0 to 255.
    int pushedBack = -1;
};

TWavPackSource& SourceOf(void* aId) { return *static_cast<TWavPackSource*>(aId); }

std::int32_t ReadBytes(void* aId, void* aData, std::int32_t aCount) {
    TWavPackSource& source = SourceOf(aId);
    auto* data = static_cast<std::uint8_t*>(aData);
    std::int32_t done = 0;
    // A held byte is delivered first. Position counts it again because PushBackByte took it off.
    if (aCount > 0 && source.pushedBack >= 0) {
        data[done++] = static_cast<std::uint8_t>(source.pushedBack);
        source.pushedBack = -1;
    }
    if (aCount > done)
        done += static_cast<std::int32_t>(source.stream.Read(data + done, static_cast<std::size_t>(aCount - done)));
    source.position += done;
    return done;
}

std::int64_t GetPosition(void* aId) { return SourceOf(aId).position; }

int CannotSetPosition(void*, std::int64_t) { return -1; }
int CannotMove(void*, std::int64_t, int) { return -1; }

int PushBackByte(void* aId, int aByte) {
    TWavPackSource& source = SourceOf(aId);
    // Holds at most one byte, and none before anything has been read.
    if (source.pushedBack >= 0 || source.position == 0)
        return EOF;
    source.pushedBack = aByte & 0xFF;
    --source.position;
    return aByte;
}

std::int64_t GetLength(void* aId) { return SourceOf(aId).stream.Size(); }
int CanSeek(void*) { return 0; }

struct TWavPackClose {
    void operator()(WavpackContext* aContext) const { WavpackCloseFile(aContext); }
};
using TWavPackHandle = std::unique_ptr<WavpackContext, TWavPackClose>;

// Writes and releases what the library holds of the sound file's header
// or trailing chunks.
bool WriteWrapper(WavpackContext* aContext, platform::TStream& aDest) {
    const std::uint32_t count = WavpackGetWrapperBytes(aContext);
    // A count of zero means nothing is held, which ends the trailing loop.
    if (count == 0)
        return false;
    aDest.WriteBuffer(WavpackGetWrapperData(aContext), count);
    WavpackFreeWrapper(aContext);
    return true;
}

// Stores aCount samples as the sound file holds them.
std::size_t PackSamples(const std::int32_t* aSamples, std::size_t aCount, int aBytesPerSample, std::uint8_t* aOut) {
    std::uint8_t* out = aOut;
    for (std::size_t i = 0; i < aCount; ++i) {
        const auto value = static_cast<std::uint32_t>(aSamples[i]);
        // One-byte samples are stored unsigned: -128 becomes 0 and 127 becomes 255. Wider samples
        // are stored low byte first, so -2 in 3 bytes gives FE FF FF.
        if (aBytesPerSample == 1) {
            *out++ = static_cast<std::uint8_t>(value + 128);
            continue;
        }
        for (int b = 0; b < aBytesPerSample; ++b)
            *out++ = static_cast<std::uint8_t>(value >> (8 * b));
    }
    return static_cast<std::size_t>(out - aOut);
}

}  // namespace

void DecompressWavPack(platform::TStream& aSource, platform::TStream& aDest) {
    TWavPackSource source{aSource};
    WavpackStreamReader64 reader{};
    reader.read_bytes = ReadBytes;
    reader.get_pos = GetPosition;
    reader.set_pos_abs = CannotSetPosition;
    reader.set_pos_rel = CannotMove;
    reader.push_back_byte = PushBackByte;
    reader.get_length = GetLength;
    reader.can_seek = CanSeek;
    char error[80] = {};
    // OPEN_WRAPPER keeps the file's header so that WriteWrapper can copy it. strnlen guards
    // against a message with no terminator.
    const TWavPackHandle context(WavpackOpenFileInputEx64(&reader, &source, nullptr, error, OPEN_WRAPPER, 0));
    if (!context)
        Fail(std::string(error, strnlen(error, sizeof error)));
    WriteWrapper(context.get(), aDest);

    const int channels = WavpackGetNumChannels(context.get());
    const int bytesPerSample = WavpackGetBytesPerSample(context.get());
    // One to four bytes per sample fit the 32-bit samples that the library unpacks.
    if (channels < 1 || bytesPerSample < 1 || bytesPerSample > 4)
        Fail("unsupported sample layout");
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(bytesPerSample);
    // For stereo 16-bit sound, frameBytes is 4 and 262144 / 4 = 65536, so 4096 frames (16384
    // bytes) are unpacked per call. The result is 0 only when one frame is wider than the buffer.
    const auto framesPerUnpack = static_cast<std::uint32_t>(std::min<std::size_t>(kMaxSamplesPerUnpack, kOutputSize / frameBytes));
    if (framesPerUnpack == 0)
        Fail("unsupported sample layout");
    std::vector<std::int32_t> samples(static_cast<std::size_t>(framesPerUnpack) * static_cast<std::size_t>(channels));
    std::vector<std::uint8_t> output(kOutputSize);
    std::size_t filled = 0;
    std::int64_t unpacked = 0;
    for (;;) {
        const std::uint32_t frames = WavpackUnpackSamples(context.get(), samples.data(), framesPerUnpack);
        unpacked += frames;
        filled += PackSamples(samples.data(), static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), bytesPerSample,
                              output.data() + filled);
        // Writes when another full unpack might not fit, and at the end, when the write may be
        // empty.
        if (frames == 0 || output.size() - filled < framesPerUnpack * frameBytes) {
            aDest.WriteBuffer(output.data(), filled);
            filled = 0;
        }
        if (frames == 0)
            break;
    }
    // The sound file's chunks after the samples come with the last blocks;
    // asking for one more sample makes the library read on to them.
    while (WriteWrapper(context.get(), aDest))
        WavpackUnpackSamples(context.get(), samples.data(), 1);

    if (const int errors = WavpackGetNumErrors(context.get()); errors > 0)
        Fail(std::to_string(errors) + " damaged block" + (errors > 1 ? "s" : ""));
    const std::int64_t total = WavpackGetNumSamples64(context.get());
    // A negative total means the stream does not state its length, so the count is not checked.
    if (total >= 0 && unpacked != total)
        Fail("the data ends after " + std::to_string(unpacked) + " of " + std::to_string(total) + " samples");
}

}  // namespace codecs
