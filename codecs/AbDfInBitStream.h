// The bit reader of the inflater: the compressed bits of a source stream,
// least-significant bit of each byte first.
//
// Reading model. The source is read into a 16,384-byte buffer, and the bits
// are thought of as taken from it in 32-bit words. A refill happens only when
// a request needs bits beyond the words taken so far and fewer than 4 bytes of
// the buffer remain: those bytes move to the buffer start and the source is
// asked for as many bytes as fill the buffer again. When the source has no
// more but 1 to 3 bytes remain, the last word is padded with zero bytes.
// Every source read is followed by a progress report (when a handler is
// set). The reader keeps the position of that word grid, so the moments of
// its source reads and progress reports are a function of the requests made
// (their widths included), not of how the decoder is built inside.
//
// Requests. PeekBits, ReadBit, ReadBits and DiscardBits follow the model
// exactly; the decoder's fast loop instead reads the buffer directly from
// BitPosition() while the position is below FastEnd(), where no request can
// reach a refill, and stores its new position back afterwards.
//
// End of data. A peek past the last byte sees zero bits. Consuming any bit
// beyond the last byte of the source, padding included, fails with "no more
// compressed data in stream [TAbDfInBitStream.<operation>]": a truncated
// stream never decodes as complete. ReadBuffer instead returns short and
// leaves the failure to its caller, which first keeps the bytes that came.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/AbDeflateHelper.h"
#include "platform/Stream.h"

namespace codecs {

class TAbDfInBitStream {
public:
    static constexpr std::size_t kBufferSize = 16384;
    // The fast loop reads at most this many bytes past a position below FastEnd().
    static constexpr std::size_t kFastMargin = 32;

    // aOnProgress is called only when it is set and aStreamSize is positive.
    TAbDfInBitStream(platform::TStream& aStream, std::int64_t aStreamSize, TAbProgressStep aOnProgress);
    TAbDfInBitStream(const TAbDfInBitStream&) = delete;
    TAbDfInBitStream& operator=(const TAbDfInBitStream&) = delete;

    // Inline, as block headers take thousands of requests per block: far
    // from the end of the buffered bytes each is a load and a shift.
    std::uint32_t ReadBit() { return ReadBitsAs(1, "ReadBit"); }
    std::uint32_t ReadBits(unsigned aCount) { return ReadBitsAs(aCount, "ReadBits"); }  // 1 to 16 bits
    std::uint32_t PeekBits(unsigned aCount) {                                           // 0 to 32 bits, none consumed
        assert(aCount <= 32);
        Access(aCount);
        const std::uint32_t bits = BitsAtPosition();
        return aCount == 32 ? bits : bits & ((1u << aCount) - 1);
    }
    void DiscardBits(unsigned aCount) {  // 1 to 32 bits
        assert(aCount >= 1 && aCount <= 32);
        Access(aCount);
        Consume(aCount, "DiscardBits");
    }
    void AlignToByte();
    // Copies aCount whole bytes; only at a byte boundary. Returns fewer only
    // when the source ends first, so that the caller can keep what came.
    [[nodiscard]] std::size_t ReadBuffer(std::uint8_t* aBuffer, std::size_t aCount);

    // Direct access for the fast loop: buffered bytes, the next bit to use
    // (counted from Buffer()[0]) and the byte index the loop must stay below.
    const std::uint8_t* Buffer() const { return buffer_.get(); }
    std::uint64_t BitPosition() const { return bitPos_; }
    void SetBitPosition(std::uint64_t aBitPosition) { bitPos_ = aBitPosition; }
    std::size_t FastEnd() const { return end_ > kFastMargin ? end_ - kFastMargin : 0; }

    // Sets the source just after the last byte of which any bit was used.
    void RestoreSourcePosition();

private:
    // Brings the model to the state it needs for a request of aWidth bits at
    // the current position, reading the source as the model would. Below
    // FastEnd() no request can reach a refill, so there is nothing to do.
    void Access(unsigned aWidth) {
        if (bitPos_ / 8 + 8 >= FastEnd())
            AccessNearEnd(aWidth);
    }
    void AccessNearEnd(unsigned aWidth);
    std::uint32_t ReadBitsAs(unsigned aCount, const char* aOperation) {
        assert(aCount >= 1 && aCount <= 16);
        Access(aCount);
        const std::uint32_t bits = BitsAtPosition() & ((1u << aCount) - 1);
        Consume(aCount, aOperation);
        return bits;
    }
    // One refill of the model. False when it could not make more bytes available.
    bool Refill();
    // The end (in bits from Buffer()[0]) of the 32-bit words taken so far.
    std::uint64_t LoadedLimit() const;
    std::uint32_t BitsAtPosition() const {
        std::uint64_t word;
        std::memcpy(&word, buffer_.get() + bitPos_ / 8, 8);
        return static_cast<std::uint32_t>(word >> (bitPos_ & 7));
    }
    void Consume(unsigned aCount, const char* aOperation) {
        if (bitPos_ + aCount > std::uint64_t(end_) * 8)
            FailPastEnd(aOperation);
        bitPos_ += aCount;
    }
    [[noreturn, gnu::cold]] static void FailPastEnd(const char* aOperation);
    void ReportProgress(std::size_t aBytesRead);

    platform::TStream& stream_;
    std::int64_t startPosition_;
    std::int64_t streamSize_;
    TAbProgressStep onProgress_;
    std::int64_t byteCount_ = 0;

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int64_t bufferOffset_ = 0;  // source bytes before buffer_[0], counted from the start
    std::size_t end_ = 0;            // bytes of the source in the buffer
    std::size_t fake_ = 0;           // zero bytes the model padded after the last source byte
    std::size_t anchor_ = 0;         // where the model's 32-bit words start
    std::uint64_t bitPos_ = 0;       // next bit to use
};

}  // namespace codecs
