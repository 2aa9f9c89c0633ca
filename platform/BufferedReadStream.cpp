/*
 * Reads are served from one cached block of the source. position_ is the logical read position,
 * and the source is moved to it only before the block is refilled or a large read is passed
 * straight through.
 */
#include "platform/BufferedReadStream.h"

#include <algorithm>
#include <cstring>

namespace platform {

TBufferedReadStream::TBufferedReadStream(std::unique_ptr<TStream> aSource)
    : source_(std::move(aSource)), block_(kBlockSize), position_(source_->Position()) {}

std::size_t TBufferedReadStream::Read(void* aBuffer, std::size_t aCount) {
    auto* out = static_cast<char*>(aBuffer);
    std::size_t done = 0;
    while (done < aCount) {
        const std::int64_t inBlock = position_ - blockStart_;
        // Copy from the cache while position_ falls inside the loaded block; for example, with
        // blockStart_ 0 and blockLength_ 65536, position_ 70000 gives inBlock 70000, which misses
        // and leads to a refill.
        if (inBlock >= 0 && inBlock < static_cast<std::int64_t>(blockLength_)) {
            const std::size_t count = std::min(aCount - done, blockLength_ - static_cast<std::size_t>(inBlock));
            std::memcpy(out + done, block_.data() + inBlock, count);
            done += count;
            position_ += static_cast<std::int64_t>(count);
            continue;
        }
        source_->SetPosition(position_);
        // A remainder of at least one block skips the cache and returns at once, even when the
        // source delivers fewer bytes.
        if (aCount - done >= kBlockSize) {
            const std::size_t got = source_->Read(out + done, aCount - done);
            position_ += static_cast<std::int64_t>(got);
            return done + got;
        }
        blockStart_ = position_;
        blockLength_ = source_->Read(block_.data(), block_.size());
        // An empty refill means the source has ended, so the loop returns only what was copied so
        // far.
        if (blockLength_ == 0)
            break;
    }
    return done;
}

std::size_t TBufferedReadStream::Write(const void*, std::size_t) {
    throw EWriteError("Stream write error: the stream is read-only");
}

std::int64_t TBufferedReadStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
    std::int64_t target = aOffset;
    if (aOrigin == TSeekOrigin::soCurrent)
        target = position_ + aOffset;
    else if (aOrigin == TSeekOrigin::soEnd)
        target = Size() + aOffset;
    if (target < 0)
        throw EFilerError("Cannot seek before the start of the stream");
    // The source is moved only when a read needs it.
    position_ = target;
    return position_;
}

}  // namespace platform
