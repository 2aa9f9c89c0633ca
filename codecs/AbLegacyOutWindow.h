// The output side of the legacy zip decoders: a buffer that collects the
// decoded bytes, keeps the last kHistory of them for back-references, and
// writes them to the destination stream in large pieces.
//
// Invariants:
// - Current() is never less than kHistory bytes from the buffer's start,
//   so a back-reference of up to kHistory bytes always reads inside it.
//   Before the first output byte the history holds zero bytes: a reference
//   that reaches before the start of the data copies zeros.
// - Nothing beyond the declared size is ever produced: Remaining() says how
//   many bytes may still come, and the decoders stop at 0.
// - Room(n) for n up to kMaxPut guarantees n bytes (plus the slack of
//   CopyMatch) at Current().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Stream.h"

namespace codecs {

class TAbLegacyOutWindow {
public:
    // The farthest back any legacy method refers: Implode with the 8 KiB
    // dictionary (63 * 128 + 127 + 1).
    static constexpr std::size_t kHistory = 8192;
    // The most bytes one step adds: an Unshrink string (at most one byte
    // per code of its table).
    static constexpr std::size_t kMaxPut = 8192;

    TAbLegacyOutWindow(platform::TStream& aDestination, std::int64_t aSize);
    TAbLegacyOutWindow(const TAbLegacyOutWindow&) = delete;
    TAbLegacyOutWindow& operator=(const TAbLegacyOutWindow&) = delete;

    std::int64_t Remaining() const { return size_ - written_ - (current_ - pending_); }

    std::uint8_t* Current() const { return current_; }
    // Makes room for aCount (at most kMaxPut) bytes at Current().
    void Room(std::size_t aCount) {
        if (current_ + aCount > limit_)
            Slide();
    }
    // The caller put aCount bytes at Current() after Room(aCount).
    void Advance(std::size_t aCount) { current_ += aCount; }

    void PutByte(std::uint8_t aByte) {
        Room(1);
        *current_++ = aByte;
    }
    // Copies aLength (at most kMaxPut) bytes from aDistance (1 to kHistory)
    // back, overlapping as a byte-by-byte copy would.
    void CopyMatch(std::size_t aDistance, std::size_t aLength);

    // Writes out everything not yet written.
    void Flush();

private:
    // Writes out the pending bytes and moves the history to the start.
    void Slide();

    platform::TStream& destination_;
    std::int64_t size_;
    std::int64_t written_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* limit_;    // a step may not start to write past this point without Room
    std::uint8_t* current_;  // next free byte
    std::uint8_t* pending_;  // first byte not yet written
};

}  // namespace codecs
