#include "codecs/AbDfInBitStream.h"

#include <cassert>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codecs/AbInflateErrors.h"

namespace codecs {

namespace {

// Bytes kept from the last loaded word at a refill, and zero bytes after the
// data so that an 8-byte load at any position up to the end stays inside.
constexpr std::size_t kKeptBytes = 4;
constexpr std::size_t kZeroPadding = 8;

// aCount * 100 / aTotal rounded to the nearest integer, halves to even.
std::int32_t Percent(std::int64_t aCount, std::int64_t aTotal) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(aCount) * 100u;
    const auto total = static_cast<unsigned __int128>(aTotal);
    unsigned __int128 quotient = scaled / total;
    const unsigned __int128 twiceRemainder = (scaled % total) * 2;
    if (twiceRemainder > total || (twiceRemainder == total && (quotient & 1) != 0))
        ++quotient;
    const auto limit = static_cast<unsigned __int128>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(quotient > limit ? limit : quotient);
}

}  // namespace

TAbDfInBitStream::TAbDfInBitStream(platform::TStream& aStream, std::int64_t aStreamSize,
                                   TAbProgressStep aOnProgress)
    : stream_(aStream),
      startPosition_(aStream.Position()),
      streamSize_(aStreamSize),
      buffer_(new std::uint8_t[kBufferSize + kKeptBytes + kZeroPadding]) {
    // Only the padding after the data must be zero; the rest is read only
    // once filled. (Clearing all of it for every item showed in profiles
    // of archives of many small files.)
    std::memset(buffer_.get(), 0, kZeroPadding);
    if (aOnProgress && aStreamSize > 0)
        onProgress_ = std::move(aOnProgress);
}

std::uint64_t TAbDfInBitStream::LoadedLimit() const {
    const std::uint64_t anchorBits = std::uint64_t(anchor_) * 8;
    if (bitPos_ <= anchorBits)
        return anchorBits;
    return anchorBits + (bitPos_ - anchorBits + 31) / 32 * 32;
}

void TAbDfInBitStream::AccessNearEnd(unsigned aWidth) {
    for (;;) {
        const std::uint64_t loaded = LoadedLimit();
        if (bitPos_ + aWidth <= loaded)
            return;
        if (end_ + fake_ >= loaded / 8 + 4)
            return;  // the next word is in the buffer
        if (!Refill())
            return;
    }
}

bool TAbDfInBitStream::Refill() {
    const std::size_t loadedByte = static_cast<std::size_t>(LoadedLimit() / 8);
    const std::size_t unloaded = end_ + fake_ - loadedByte;
    if (fake_ > 0) {
        // The last word was padded already. Whatever the source still has
        // would follow the padding, which may not be consumed, so it can
        // never be decoded; it is read (and reported) all the same.
        std::vector<std::uint8_t> scratch(kBufferSize - unloaded);
        ReportProgress(stream_.Read(scratch.data(), scratch.size()));
        return false;
    }
    // Keep the unused part of the last word too: it lives in the model's bit
    // buffer, but here the bits are read from the byte buffer.
    const std::size_t keepFrom = static_cast<std::size_t>(bitPos_ / 8);
    const std::size_t kept = end_ - keepFrom;
    std::memmove(buffer_.get(), buffer_.get() + keepFrom, kept);
    bufferOffset_ += static_cast<std::int64_t>(keepFrom);
    bitPos_ -= std::uint64_t(keepFrom) * 8;
    anchor_ = loadedByte - keepFrom;
    end_ = kept;

    const std::size_t got = stream_.Read(buffer_.get() + end_, kBufferSize - unloaded);
    end_ += got;
    std::memset(buffer_.get() + end_, 0, kZeroPadding);
    ReportProgress(got);
    if (got > 0)
        return true;
    if (unloaded == 0)
        return false;
    fake_ = 4 - unloaded;
    return true;
}

void TAbDfInBitStream::ReportProgress(std::size_t aBytesRead) {
    if (!onProgress_)
        return;
    byteCount_ += static_cast<std::int64_t>(aBytesRead);
    onProgress_(Percent(byteCount_, streamSize_));
}

void TAbDfInBitStream::FailPastEnd(const char* aOperation) {
    throw EAbInternalInflateError(std::string("no more compressed data in stream [TAbDfInBitStream.") + aOperation +
                                  "]");
}

void TAbDfInBitStream::AlignToByte() { bitPos_ = (bitPos_ + 7) / 8 * 8; }

std::size_t TAbDfInBitStream::ReadBuffer(std::uint8_t* aBuffer, std::size_t aCount) {
    assert(bitPos_ % 8 == 0);
    std::size_t copied = 0;
    while (aCount > 0) {
        const std::size_t at = static_cast<std::size_t>(bitPos_ / 8);
        if (at >= end_) {
            // All source bytes are used; padding is no data.
            if (fake_ > 0 || !Refill())
                return copied;
            continue;
        }
        const std::uint64_t loaded = LoadedLimit();
        const std::size_t count = aCount < end_ - at ? aCount : end_ - at;
        std::memcpy(aBuffer, buffer_.get() + at, count);
        aBuffer += count;
        aCount -= count;
        copied += count;
        bitPos_ += std::uint64_t(count) * 8;
        // Past the loaded word the model copies straight from its buffer, and
        // its next word starts where the copy ended.
        if (bitPos_ > loaded)
            anchor_ = static_cast<std::size_t>(bitPos_ / 8);
    }
    return copied;
}

void TAbDfInBitStream::RestoreSourcePosition() {
    stream_.SetPosition(startPosition_ + bufferOffset_ + static_cast<std::int64_t>((bitPos_ + 7) / 8));
}

}  // namespace codecs
