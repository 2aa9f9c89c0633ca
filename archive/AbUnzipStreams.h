// The two streams around a zip item's decoder: a read-only window on the
// item's compressed bytes inside the archive, and the output stream that
// counts, checksums and limits what the decoder produces.
#pragma once

#include <cstdint>

#include "archive/AbArchiveTypes.h"
#include "platform/Stream.h"

namespace archive {

// A read-only view of aSize bytes of another stream, starting at that
// stream's position when the view is made. Positions are relative to the
// view's start; reads stop at its end.
class TAbUnzipSubsetStream : public platform::TStream {
public:
    TAbUnzipSubsetStream(platform::TStream& aStream, std::int64_t aSize);

    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    // Raises EAbException "TAbUnzipSubsetStream.Write not supported".
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    // Clamped into the view.
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return FEndPos - FStartPos; }

private:
    platform::TStream& FStream;
    std::int64_t FStartPos;
    std::int64_t FCurPos;
    std::int64_t FEndPos;
};

// A write-only stream in front of an item's destination. It keeps the
// CRC-32 of everything written (unless made without: for a decoder that
// computes it already), reports progress in whole percent of the declared
// size, and refuses to take more than the declared size: a decoder that
// produces more (damaged data or a decompression bomb) fails with
// EAbZipBadSize before the surplus reaches the destination.
class TAbUnzipOutputStream : public platform::TStream {
public:
    TAbUnzipOutputStream(platform::TStream& aStream, std::int64_t aUncompressedSize, TAbProgressEvent aOnProgress,
                         bool aChecksum = true);

    // Raises EAbException "TAbUnzipOutputStream.Read not supported".
    std::size_t Read(void* aBuffer, std::size_t aCount) override;
    std::size_t Write(const void* aBuffer, std::size_t aCount) override;
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override;
    std::int64_t Size() override { return FStream.Size(); }

    // Only for a stream made with aChecksum.
    std::uint32_t CRC32() const { return ~FCRC32; }
    std::int64_t BytesWritten() const { return FBytesWritten; }

private:
    std::int64_t FBytesWritten = 0;
    std::int64_t FStartPos = -1;  // the destination's position before the first write; -1: not known
    std::uint32_t FCRC32;
    std::uint8_t FCurrentProgress = 0;
    bool FChecksum;
    platform::TStream& FStream;
    std::int64_t FUncompressedSize;
    TAbProgressEvent FOnProgress;
};

}  // namespace archive
