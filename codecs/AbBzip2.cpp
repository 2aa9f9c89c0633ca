/*
 * Wraps libbz2's decompressor as a forward-only stream. Read drives BZ2_bzDecompress over an input
 * buffer that FillBuffer refills from the source. StreamEnded decides at each end-of-stream mark
 * whether to stop, fail, or restart libbz2 on the bytes that follow. FStrmPos keeps where this
 * stream left the source, so other users moving the same source in between do not lose its place.
 */
#include "codecs/AbBzip2.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace codecs {

namespace {

constexpr std::size_t kBufferSize = 65536;
// What LooksLikeBzip2 needs to see.
constexpr unsigned kHeadSize = 10;

}  // namespace

EBZDecompressionError::EBZDecompressionError(int aCode)
    : EBZip2Error("error " + std::to_string(aCode)), FCode(aCode) {}

bool LooksLikeBzip2(std::string_view aHead) {
    // The magic after the digit is either a block header or an end-of-stream header, so an empty
    // stream is recognized too; fewer than 10 bytes never match.
    return aHead.size() >= kHeadSize && aHead.substr(0, 3) == "BZh" && aHead[3] >= '1' && aHead[3] <= '9' &&
           (aHead.substr(4, 6) == "1AY&SY" || aHead.substr(4, 6) == "\x17\x72\x45\x38\x50\x90");
}

TCustomBZip2Stream::TCustomBZip2Stream(platform::TStream& aStrm)
    : FStrm(aStrm), FStrmPos(aStrm.Position()), FBuffer(kBufferSize) {}

TBZDecompressionStream::TBZDecompressionStream(platform::TStream& Source, bool aConcatenated, bool aTrailerIgnored)
    : TCustomBZip2Stream(Source), FConcatenated(aConcatenated), FTrailerIgnored(aTrailerIgnored) {
    // Verbosity 0, and the normal (fast) mode rather than the small one.
    if (const int result = BZ2_bzDecompressInit(&FBZRec, 0, 0); result < 0)
        throw EBZDecompressionError(result);
}

TBZDecompressionStream::~TBZDecompressionStream() { BZ2_bzDecompressEnd(&FBZRec); }

bool TBZDecompressionStream::FillBuffer() {
    // Another reader of the shared source may have moved it since the last fill.
    if (FStrm.Position() != FStrmPos)
        FStrm.SetPosition(FStrmPos);
    const unsigned kept = FBZRec.avail_in;
    // Input libbz2 has not consumed yet moves to the buffer's front, so the new read lands behind
    // it.
    if (kept > 0)
        std::memmove(FBuffer.data(), FBZRec.next_in, kept);
    const std::size_t got = FStrm.Read(FBuffer.data() + kept, FBuffer.size() - kept);
    FStrmPos += static_cast<std::int64_t>(got);
    FBZRec.next_in = FBuffer.data();
    FBZRec.avail_in = kept + static_cast<unsigned>(got);
    return got > 0;
}

void TBZDecompressionStream::StreamEnded() {
    // The data ends cleanly only when no byte at all follows the mark.
    if (FBZRec.avail_in == 0 && !FillBuffer()) {
        FEnded = true;
        return;
    }
    // Bytes follow the end-of-stream mark.
    if (!FConcatenated)
        throw EBZDecompressionError(BZ_DATA_ERROR);
    if (FTrailerIgnored) {
        // If the source has no more, fewer than ten bytes stay, LooksLikeBzip2 says no, and those
        // bytes end the data as a trailer.
        if (FBZRec.avail_in < kHeadSize)
            FillBuffer();
        if (!LooksLikeBzip2(std::string_view(FBZRec.next_in, FBZRec.avail_in))) {
            FEnded = true;
            return;
        }
    }
    // The unused input points into FBuffer, which outlives the reset of the record, so the next
    // stream starts on it without rereading the source.
    char* const pending = FBZRec.next_in;
    const unsigned pendingCount = FBZRec.avail_in;
    BZ2_bzDecompressEnd(&FBZRec);
    FBZRec = bz_stream{};
    if (const int result = BZ2_bzDecompressInit(&FBZRec, 0, 0); result < 0)
        throw EBZDecompressionError(result);
    FBZRec.next_in = pending;
    FBZRec.avail_in = pendingCount;
}

std::size_t TBZDecompressionStream::Read(void* Buffer, std::size_t Count) {
    std::size_t wanted = Count;
    std::size_t produced = 0;
    while (wanted > 0 && !FEnded) {
        // With its input used up libbz2 may still hold output of the last
        // block, so a dry source is judged only after a step.
        const bool dry = FBZRec.avail_in == 0 && !FillBuffer();
        // libbz2 counts in unsigned int: large requests go in steps.
        const unsigned step = static_cast<unsigned>(std::min<std::size_t>(wanted, 1u << 30));
        FBZRec.next_out = static_cast<char*>(Buffer) + produced;
        FBZRec.avail_out = step;
        const int result = BZ2_bzDecompress(&FBZRec);
        const std::size_t made = step - FBZRec.avail_out;
        produced += made;
        wanted -= made;
        if (result < 0)
            throw EBZDecompressionError(result);
        if (result == BZ_STREAM_END)
            StreamEnded();
        else if (dry && made == 0)
            throw EBZDecompressionError(BZ_UNEXPECTED_EOF);
        if (OnProgress)
            OnProgress();
    }
    FProduced += static_cast<std::int64_t>(produced);
    return produced;
}

std::size_t TBZDecompressionStream::Write(const void*, std::size_t) {
    throw EBZip2Error("TBZDecompressionStream.Write not supported");
}

std::int64_t TBZDecompressionStream::Seek(std::int64_t Offset, platform::TSeekOrigin Origin) {
    if (Offset == 0 && Origin == platform::TSeekOrigin::soCurrent)
        return FProduced;
    throw EBZip2Error("TBZDecompressionStream.Seek not supported");
}

}  // namespace codecs
