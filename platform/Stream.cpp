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

void TStream::WriteBuffer(const void* aBuffer, std::size_t aCount) {
    if (aCount != 0 && Write(aBuffer, aCount) != aCount)
        throw EWriteError("Stream write error");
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
