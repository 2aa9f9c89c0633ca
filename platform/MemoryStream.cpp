/*
 * Keeps the bytes in a vector with a separate position that Seek may move past the end. Read stops
 * at the end, while Write grows the vector first, so the gap is zero-filled by resize.
 */
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace platform {

TMemoryStream::TMemoryStream(std::string_view aBytes) : data_(aBytes.begin(), aBytes.end()) {}

std::size_t TMemoryStream::Read(void* aBuffer, std::size_t aCount) {
    // A position past the end reads nothing, and this check keeps the subtraction below from
    // wrapping around.
    if (position_ >= data_.size())
        return 0;
    const std::size_t count = std::min(aCount, data_.size() - position_);
    std::memcpy(aBuffer, data_.data() + position_, count);
    position_ += count;
    return count;
}

std::size_t TMemoryStream::Write(const void* aBuffer, std::size_t aCount) {
    if (aCount == 0)
        return 0;
    // Example: size 4, position 10, writing 2 bytes resizes to 12, leaving bytes 4..9 zero.
    if (data_.size() < position_ + aCount)
        data_.resize(position_ + aCount);
    std::memcpy(data_.data() + position_, aBuffer, aCount);
    position_ += aCount;
    return aCount;
}

std::int64_t TMemoryStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    std::int64_t base = 0;
    if (aOrigin == TSeekOrigin::soCurrent)
        base = static_cast<std::int64_t>(position_);
    else if (aOrigin == TSeekOrigin::soEnd)
        base = static_cast<std::int64_t>(data_.size());
    const std::int64_t target = base + aOffset;
    if (target < 0)
        throw EFilerError("Invalid stream position");
    // Only negative targets are refused; a target past the end is kept as it is.
    position_ = static_cast<std::size_t>(target);
    return target;
}

void TMemoryStream::SetSize(std::int64_t aSize) {
    if (aSize < 0)
        throw EFilerError("Invalid stream size");
    data_.resize(static_cast<std::size_t>(aSize));
}

}  // namespace platform
