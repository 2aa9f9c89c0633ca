/*
 * One buffer holds kHistory bytes of history, then room for a write piece plus the largest step,
 * with CopyMatch's slack kept beyond limit_. Decoders write at current_. When a step would cross
 * limit_, Slide writes the pending bytes and moves the last kHistory bytes to the front, so
 * current_ again has at least kWritePiece + kMaxPut bytes ahead.
 */
#include "codecs/AbLegacyOutWindow.h"

#include <cstring>

#include "codecs/AbDfOutputWindow.h"

namespace codecs {

namespace {

// Output leaves in pieces of about this size.
constexpr std::size_t kWritePiece = 65536;
constexpr std::size_t kCapacity =
    TAbLegacyOutWindow::kHistory + kWritePiece + TAbLegacyOutWindow::kMaxPut + TAbDfOutputWindow::kCopySlack;

}  // namespace

TAbLegacyOutWindow::TAbLegacyOutWindow(platform::TStream& aDestination, std::int64_t aSize)
    : destination_(aDestination), size_(aSize), buffer_(new std::uint8_t[kCapacity]()) {
    // The buffer is zero-initialised, so references reaching before the first output byte read
    // zeros from the history.
    current_ = pending_ = buffer_.get() + kHistory;
    limit_ = buffer_.get() + kCapacity - TAbDfOutputWindow::kCopySlack;
}

void TAbLegacyOutWindow::CopyMatch(std::size_t aDistance, std::size_t aLength) {
    Room(aLength);
    codecs::CopyMatch(current_, aLength, aDistance);
    current_ += aLength;
}

void TAbLegacyOutWindow::Flush() {
    const std::size_t count = static_cast<std::size_t>(current_ - pending_);
    if (count == 0)
        return;
    destination_.WriteBuffer(pending_, count);
    written_ += static_cast<std::int64_t>(count);
    pending_ = current_;
}

void TAbLegacyOutWindow::Slide() {
    Flush();
    std::memmove(buffer_.get(), current_ - kHistory, kHistory);
    current_ = pending_ = buffer_.get() + kHistory;
}

}  // namespace codecs
