/*
 * Holds the total written in FSize and only the newest bytes in FTail, so the readable window runs
 * from FSize minus FTail's length up to FSize. Write always appends and moves the position to the
 * end; Read and Seek reach only inside the window. With a buffer of 4, writing "abcdef" keeps
 * "cdef", size 6, window 2 to 6.
 */
#include "archive/AbBitBucketStream.h"

#include <cstring>

#include "archive/AbExceptions.h"

namespace archive {

std::size_t TAbBitBucketStream::Read(void* aBuffer, std::size_t aCount) {
    // The offset in the whole written data at which FTail begins.
    const std::int64_t keptFrom = FSize - static_cast<std::int64_t>(FTail.size());
    // A read must fit wholly in the window; a short read raises rather than returning fewer bytes.
    if (FPosition < keptFrom || FPosition + static_cast<std::int64_t>(aCount) > FSize)
        throw EAbBBSReadTooManyBytes(static_cast<std::int64_t>(aCount));
    std::memcpy(aBuffer, FTail.data() + (FPosition - keptFrom), aCount);
    FPosition += static_cast<std::int64_t>(aCount);
    return aCount;
}

std::size_t TAbBitBucketStream::Write(const void* aBuffer, std::size_t aCount) {
    const char* bytes = static_cast<const char*>(aBuffer);
    // A write of at least FBufSize bytes replaces the tail by its last FBufSize bytes; with
    // FBufSize 0 nothing is kept.
    if (aCount >= FBufSize) {
        FTail.assign(bytes + (aCount - FBufSize), FBufSize);
    } else {
        FTail.append(bytes, aCount);
        if (FTail.size() > FBufSize)
            FTail.erase(0, FTail.size() - FBufSize);
    }
    FSize += static_cast<std::int64_t>(aCount);
    FPosition = FSize;
    return aCount;
}

std::int64_t TAbBitBucketStream::Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) {
    std::int64_t target = aOffset;
    switch (aOrigin) {
    case platform::TSeekOrigin::soBeginning: break;
    case platform::TSeekOrigin::soCurrent: target = FPosition + aOffset; break;
    case platform::TSeekOrigin::soEnd: target = FSize + aOffset; break;
    default: throw EAbBBSInvalidOrigin();
    }
    // Seeking to the current position succeeds even outside the window, where ForceSize can leave
    // it.
    if (target == FPosition)
        return FPosition;
    if (target < FSize - static_cast<std::int64_t>(FTail.size()) || target > FSize)
        throw EAbBBSSeekOutsideBuffer();
    FPosition = target;
    return FPosition;
}

}  // namespace archive
