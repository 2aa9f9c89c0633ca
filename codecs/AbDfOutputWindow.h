// The output side of the inflater: a sliding window over the destination
// stream that keeps the history matches copy from, checksums the output and
// writes it out.
//
// Writes. Output leaves in pieces of 32,768 bytes, each written as soon as
// the bytes not yet written reach the write point (65,536 bytes for Deflate,
// 98,304 for Deflate64), so the destination sees the same sequence of writes
// however the decoder is built; what remains goes out in one final write.
// In test-only mode nothing is written, but everything is checksummed and counted.
//
// Buffer. Decoding runs in a buffer much larger than the write point, so the
// bytes kept as history move to its start only once every few hundred
// kilobytes. Match copies may write up to kCopySlack bytes past their end;
// the buffer always has that room.
//
// Part size. With a part size set, the decoder stops after the first symbol
// (or stored byte) with which the output reaches that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Stream.h"

namespace codecs {

class TAbDfOutputWindow {
public:
    static constexpr std::size_t kSlideCount = 32768;
    static constexpr std::size_t kCopySlack = 32;

    TAbDfOutputWindow(platform::TStream& aStream, bool aDeflate64, bool aUseCRC32, std::int64_t aPartSize,
                      bool aTestOnly);
    TAbDfOutputWindow(const TAbDfOutputWindow&) = delete;
    TAbDfOutputWindow& operator=(const TAbDfOutputWindow&) = delete;

    // The decoder's hot loop works on these directly: it may copy from any
    // byte between Begin() and Current(), and may start a symbol while
    // Current() is below FastLimit() (a few literals and one longest match fit).
    std::uint8_t* Begin() const { return buffer_.get(); }
    std::uint8_t* Current() const { return current_; }
    void SetCurrent(std::uint8_t* aCurrent) { current_ = aCurrent; }
    std::uint8_t* FastLimit() const;
    // After a run of the hot loop: writes due pieces and makes room.
    void AfterFastRun();

    // One symbol at a time. Each returns true when the part size is reached.
    bool AddLiteral(std::uint8_t aByte);
    bool AddLenDist(std::size_t aLength, std::size_t aDistance);
    // Stored data: room for aCount bytes at the returned address, then Commit.
    std::uint8_t* StoredSpace(std::size_t aCount);
    bool CommitStored(std::size_t aCount);
    // How many bytes may still be added before the part size is reached.
    std::int64_t PartRemaining() const;

    // Bytes produced so far.
    std::int64_t Position() const { return written_ + (current_ - pending_); }

    // Writes out everything still held. After a part-size stop the last
    // symbol's due piece is not written separately but with the rest.
    void FinalFlush(bool aAfterPartStop);
    // The checksum of all output; call after FinalFlush.
    std::uint32_t Checksum() const;

private:
    bool AfterAdd();
    void WriteDuePieces();
    void Emit(std::size_t aCount);
    void MakeRoom(std::size_t aCount);
    void Compact();

    platform::TStream& stream_;
    bool useCRC32_;
    bool testOnly_;
    bool streamFailed_ = false;
    std::int64_t partSize_;
    std::size_t writePoint_;
    std::size_t history_;
    std::size_t maxAdd_;        // the most one fast-loop step can add
    std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* current_;     // next free byte
    std::uint8_t* pending_;     // first byte not yet written
    std::int64_t written_ = 0;  // bytes written (or counted) so far
    std::uint32_t checksum_;
};

// Copies aLength bytes from aDistance bytes back to aOut, byte by byte in
// effect (an overlapping copy repeats the pattern), but in 8- and 16-byte
// steps. May write up to TAbDfOutputWindow::kCopySlack bytes past the end.
inline void CopyMatch(std::uint8_t* aOut, std::size_t aLength, std::size_t aDistance) {
    const std::uint8_t* src = aOut - aDistance;
    std::uint8_t* const end = aOut + aLength;
    if (aDistance >= 16) {
        // Most matches are short: the first 32 bytes go without a test.
        std::memcpy(aOut, src, 16);
        std::memcpy(aOut + 16, src + 16, 16);
        aOut += 32;
        src += 32;
        while (aOut < end) {
            std::memcpy(aOut, src, 16);
            aOut += 16;
            src += 16;
        }
    } else if (aDistance >= 8) {
        std::memcpy(aOut, src, 8);
        std::memcpy(aOut + 8, src + 8, 8);
        aOut += 16;
        src += 16;
        while (aOut < end) {
            std::memcpy(aOut, src, 8);
            aOut += 8;
            src += 8;
        }
    } else if (aDistance == 1) {
        const std::uint64_t pattern = 0x0101010101010101ull * *src;
        do {
            std::memcpy(aOut, &pattern, 8);
            aOut += 8;
        } while (aOut < end);
    } else {
        // A short period: lay down the first bytes one by one until a whole
        // number of periods spans 8 bytes, then copy from that far back.
        const std::size_t step = (8 + aDistance - 1) / aDistance * aDistance;
        std::uint8_t* const head = aOut + step;
        while (aOut < end && aOut < head)
            *aOut++ = *src++;
        while (aOut < end) {
            std::memcpy(aOut, aOut - step, 8);
            aOut += 8;
        }
    }
}

}  // namespace codecs
