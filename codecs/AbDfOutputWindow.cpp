#include "codecs/AbDfOutputWindow.h"

#include <algorithm>
#include <cassert>

#include "codecs/Adler32.h"
#include "codecs/Crc32.h"

namespace codecs {

namespace {

// The decoding area: large against the history that has to move to the
// buffer start when it is full, so that moving it costs little.
constexpr std::size_t kWorkArea = std::size_t(1) << 19;

}  // namespace

TAbDfOutputWindow::TAbDfOutputWindow(platform::TStream& aStream, bool aDeflate64, bool aUseCRC32,
                                     std::int64_t aPartSize, bool aTestOnly)
    : stream_(aStream),
      useCRC32_(aUseCRC32),
      testOnly_(aTestOnly),
      partSize_(aPartSize > 0 ? aPartSize : 0),
      writePoint_(aDeflate64 ? 98304 : 65536),
      history_(aDeflate64 ? 65536 : 32768),
      maxAdd_((aDeflate64 ? 65538 : 258) + 3),
      capacity_(kWorkArea + maxAdd_ + kCopySlack),
      buffer_(new std::uint8_t[capacity_]),
      current_(buffer_.get()),
      pending_(buffer_.get()),
      checksum_(aUseCRC32 ? kCrc32Initial : kAdler32Initial) {}

std::uint8_t* TAbDfOutputWindow::FastLimit() const {
    // The hot loop leaves at the end of the work area, when the next piece
    // is due, and early enough that it cannot reach the part size: the
    // symbol that does is decoded one at a time.
    const std::size_t used = std::size_t(current_ - buffer_.get());
    std::size_t room = used < kWorkArea ? kWorkArea - used : 0;
    const std::size_t unwritten = std::size_t(current_ - pending_);
    room = std::min(room, unwritten < writePoint_ ? writePoint_ - unwritten : 0);
    if (partSize_ > 0) {
        const std::int64_t partRoom = partSize_ - Position() - std::int64_t(maxAdd_);
        room = partRoom <= 0 ? 0 : std::min(room, std::size_t(partRoom));
    }
    return current_ + room;
}

void TAbDfOutputWindow::AfterFastRun() {
    WriteDuePieces();
    if (current_ >= buffer_.get() + kWorkArea)
        Compact();
}

bool TAbDfOutputWindow::AfterAdd() {
    if (partSize_ > 0 && Position() >= partSize_)
        return true;
    WriteDuePieces();
    return false;
}

bool TAbDfOutputWindow::AddLiteral(std::uint8_t aByte) {
    MakeRoom(1);
    *current_++ = aByte;
    return AfterAdd();
}

bool TAbDfOutputWindow::AddLenDist(std::size_t aLength, std::size_t aDistance) {
    assert(aDistance <= std::size_t(current_ - buffer_.get()));
    MakeRoom(aLength);
    CopyMatch(current_, aLength, aDistance);
    current_ += aLength;
    return AfterAdd();
}

std::uint8_t* TAbDfOutputWindow::StoredSpace(std::size_t aCount) {
    MakeRoom(aCount);
    return current_;
}

bool TAbDfOutputWindow::CommitStored(std::size_t aCount) {
    current_ += aCount;
    return AfterAdd();
}

std::int64_t TAbDfOutputWindow::PartRemaining() const {
    return partSize_ > 0 ? partSize_ - Position() : std::numeric_limits<std::int64_t>::max();
}

void TAbDfOutputWindow::MakeRoom(std::size_t aCount) {
    if (std::size_t(current_ - buffer_.get()) + aCount + kCopySlack > capacity_)
        Compact();
    assert(std::size_t(current_ - buffer_.get()) + aCount + kCopySlack <= capacity_);
}

void TAbDfOutputWindow::Compact() {
    // Keep the history and everything not yet written. Pieces are written as
    // soon as they are due, so this is never more than the write point.
    const std::size_t used = std::size_t(current_ - buffer_.get());
    std::uint8_t* const keepFrom = std::min(pending_, current_ - std::min(history_, used));
    const std::size_t shift = std::size_t(keepFrom - buffer_.get());
    std::memmove(buffer_.get(), keepFrom, std::size_t(current_ - keepFrom));
    current_ -= shift;
    pending_ -= shift;
}

void TAbDfOutputWindow::WriteDuePieces() {
    while (std::size_t(current_ - pending_) >= writePoint_)
        Emit(kSlideCount);
}

void TAbDfOutputWindow::Emit(std::size_t aCount) {
    if (useCRC32_)
        checksum_ = UpdateCrc32(checksum_, pending_, aCount);
    else
        checksum_ = UpdateAdler32(checksum_, pending_, aCount);
    if (!testOnly_) {
        try {
            stream_.WriteBuffer(pending_, aCount);
        } catch (...) {
            // What reached the destination is unknown now; writing the same
            // bytes again later could duplicate them.
            streamFailed_ = true;
            throw;
        }
    }
    pending_ += aCount;
    written_ += static_cast<std::int64_t>(aCount);
}

void TAbDfOutputWindow::FinalFlush(bool aAfterPartStop) {
    if (streamFailed_)
        return;
    if (!aAfterPartStop)
        WriteDuePieces();
    if (current_ > pending_)
        Emit(std::size_t(current_ - pending_));
}

std::uint32_t TAbDfOutputWindow::Checksum() const { return useCRC32_ ? ~checksum_ : checksum_; }

}  // namespace codecs
