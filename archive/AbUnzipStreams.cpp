#include "archive/AbUnzipStreams.h"

#include <algorithm>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "codecs/Crc32.h"

namespace archive {

TAbUnzipSubsetStream::TAbUnzipSubsetStream(platform::TStream& aStream, std::int64_t aSize)
    : FStream(aStream), FStartPos(aStream.Position()), FCurPos(FStartPos), FEndPos(FStartPos + std::max<std::int64_t>(aSize, 0)) {}

std::size_t TAbUnzipSubsetStream::Read(void* aBuffer, std::size_t aCount) {
    const std::int64_t left = FEndPos - FCurPos;
    if (left <= 0)
        return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(aCount)));
    const std::size_t got = FStream.Read(aBuffer, count);
    FCurPos += static_cast<std::int64_t>(got);
    return got;
}

std::size_t TAbUnzipSubsetStream::Write(const void*, std::size_t) {
    throw EAbException("TAbUnzipSubsetStream.Write not supported");
}

std::int64_t TAbUnzipSubsetStream::Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) {
    std::int64_t target = FStartPos + aOffset;
    if (aOrigin == platform::TSeekOrigin::soCurrent)
        target = FCurPos + aOffset;
    else if (aOrigin == platform::TSeekOrigin::soEnd)
        target = FEndPos + aOffset;
    target = std::clamp(target, FStartPos, FEndPos);
    // Asking for the position costs nothing; only a real move touches the
    // underlying stream.
    if (target != FCurPos) {
        FStream.SetPosition(target);
        FCurPos = target;
    }
    return FCurPos - FStartPos;
}

TAbUnzipOutputStream::TAbUnzipOutputStream(platform::TStream& aStream, std::int64_t aUncompressedSize,
                                           TAbProgressEvent aOnProgress, bool aChecksum)
    : FCRC32(codecs::kCrc32Initial),
      FChecksum(aChecksum),
      FStream(aStream),
      FUncompressedSize(aUncompressedSize),
      FOnProgress(std::move(aOnProgress)) {}

std::size_t TAbUnzipOutputStream::Read(void*, std::size_t) {
    throw EAbException("TAbUnzipOutputStream.Read not supported");
}

std::size_t TAbUnzipOutputStream::Write(const void* aBuffer, std::size_t aCount) {
    if (static_cast<std::int64_t>(aCount) > FUncompressedSize - FBytesWritten)
        throw EAbZipBadSize();
    // All of it or an exception: a file on a full disk takes what fits, and
    // a size mismatch found later would hide why it took no more.
    FStream.WriteBuffer(aBuffer, aCount);
    if (FChecksum)
        FCRC32 = codecs::UpdateCrc32(FCRC32, aBuffer, aCount);
    FBytesWritten += static_cast<std::int64_t>(aCount);
    if (FOnProgress) {
        const std::uint8_t percent = PercentOf(FUncompressedSize, FBytesWritten);
        if (percent != FCurrentProgress) {
            bool abort = false;
            FOnProgress(percent, abort);
            FCurrentProgress = percent;
            if (abort)
                throw EAbUserAbort();
        }
    }
    return aCount;
}

std::int64_t TAbUnzipOutputStream::Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) {
    // Decoders ask where they are at their start and end; the destination
    // is asked once, and only a real move goes to it again.
    const bool question = aOffset == 0 && aOrigin == platform::TSeekOrigin::soCurrent;
    if (question && FStartPos >= 0)
        return FStartPos + FBytesWritten;
    const std::int64_t position = FStream.Seek(aOffset, aOrigin);
    FStartPos = question ? position - FBytesWritten : -1;
    return position;
}

}  // namespace archive
