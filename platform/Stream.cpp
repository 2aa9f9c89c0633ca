#include "platform/Stream.h"

#include <algorithm>
#include <vector>

namespace platform {

void TStream::SetSize(std::int64_t) {
    throw EFilerError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* aBuffer, std::size_t aCount) {
    if (aCount != 0 && Read(aBuffer, aCount) != aCount)
        throw EReadError("Stream read error");
}

// A short write is no failure (a nearly full disk takes what fits, and the
// next write says why it takes no more); only a write of nothing is.
void TStream::WriteBuffer(const void* aBuffer, std::size_t aCount) {
    const auto* bytes = static_cast<const std::uint8_t*>(aBuffer);
    while (aCount != 0) {
        const std::size_t written = Write(bytes, aCount);
        if (written == 0)
            throw EWriteError("Stream write error");
        bytes += written;
        aCount -= std::min(written, aCount);
    }
}

std::int64_t TStream::CopyFrom(TStream& aSource, std::int64_t aCount) {
    if (aCount == 0) {
        aSource.SetPosition(0);
        aCount = aSource.Size();
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(aCount, 1 << 16)));
    std::int64_t left = aCount;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        aSource.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return aCount;
}

}  // namespace platform
