// Reading bzip2 data through libbz2: TBZDecompressionStream is a read-only
// stream that delivers the decompressed bytes of a bzip2 stream read from
// a source stream. Zip items of method 12 and bzip2 files are read
// through it.
//
//   TBZDecompressionStream bz(source);
//   bz.ReadBuffer(buffer, size);          // the first size bytes
//   if (bz.Read(&byte, 1) != 0) ...       // more than expected
//
// The source is read from its position at construction, in blocks of
// 65,536 bytes; when someone else moved it between two reads, it is moved
// back first. Read returns fewer bytes than asked only at the end of the
// compressed data, and only when that end is a real one: libbz2 found the
// end-of-stream mark and the stream's checksum matched. Otherwise:
//   - damaged data raises EBZDecompressionError "error %d" with libbz2's
//     negative result (-4 data error, -5 no bzip2 signature, -3 memory);
//   - a source that ends before the end-of-stream mark raises "error -7"
//     (libbz2's code for an unexpected end of its input);
//   - data after the end-of-stream mark raises "error -4", unless the
//     stream reads concatenated streams (bzip2 files, as `bzip2 -d` does):
//     then the next stream starts there and its bytes follow. Bytes that
//     do not start a stream raise libbz2's "error -5" there, or, when the
//     stream is told to ignore a trailer, end the data as `bzip2 -d` ends
//     it (with a warning).
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace codecs {

class EBZip2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EBZCompressionError : public EBZip2Error {
public:
    using EBZip2Error::EBZip2Error;
};
// "error %d" with the negative result of libbz2.
class EBZDecompressionError : public EBZip2Error {
public:
    explicit EBZDecompressionError(int aCode);
    int Code() const { return FCode; }

private:
    int FCode;
};

// Whether aHead (at least 10 bytes to say yes) starts a bzip2 stream:
// "BZh", a block size digit 1 to 9, then the magic of a block or of the
// end of an empty stream.
bool LooksLikeBzip2(std::string_view aHead);

// The source stream, its position as this stream left it, the input
// buffer and libbz2's stream record.
class TCustomBZip2Stream : public platform::TStream {
public:
    // Called after every decompression step.
    std::function<void()> OnProgress;

protected:
    explicit TCustomBZip2Stream(platform::TStream& aStrm);

    platform::TStream& FStrm;
    std::int64_t FStrmPos;
    std::vector<char> FBuffer;
    bz_stream FBZRec{};
};

class TBZDecompressionStream : public TCustomBZip2Stream {
public:
    // Raises EBZDecompressionError when libbz2 cannot start. aTrailerIgnored
    // matters only with aConcatenated.
    explicit TBZDecompressionStream(platform::TStream& Source, bool aConcatenated = false,
                                    bool aTrailerIgnored = false);
    ~TBZDecompressionStream() override;
    TBZDecompressionStream(const TBZDecompressionStream&) = delete;
    TBZDecompressionStream& operator=(const TBZDecompressionStream&) = delete;

    std::size_t Read(void* Buffer, std::size_t Count) override;
    // The stream is read-only and forward-only: Write raises EBZip2Error,
    // and so does Seek for anything but asking the position (the number
    // of bytes produced so far). Size is unknown: -1.
    std::size_t Write(const void* Buffer, std::size_t Count) override;
    std::int64_t Seek(std::int64_t Offset, platform::TSeekOrigin Origin) override;
    std::int64_t Size() override { return -1; }

private:
    // Fills the input buffer from the source behind the input not yet
    // used, which moves to its start; false when the source has nothing
    // more.
    bool FillBuffer();
    // The end-of-stream mark was decoded: stop, or start the next stream.
    void StreamEnded();

    bool FConcatenated;
    bool FTrailerIgnored;
    bool FEnded = false;
    std::int64_t FProduced = 0;
};

}  // namespace codecs
