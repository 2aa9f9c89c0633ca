// The block decoder of the inflater: reads Deflate or Deflate64 blocks from
// the bit reader and produces their bytes in the output window.
//
// Symbols are decoded on two paths that give identical results:
//   - DecodeFast, the hot loop, runs while plenty of input is buffered and
//     plenty of room is left before the next piece is due, the part size or
//     the end of the window's work area. It keeps the bits in a 64-bit
//     register, refilled with one unaligned 8-byte load, and checks bounds
//     once per step instead of per bit.
//   - DecodeSymbol decodes one symbol with the bit reader's requests, so that
//     near the end of the buffered input the source is read, and progress
//     reported, at exactly the moments the reading model prescribes, and
//     near the part size the output stops after exactly the right symbol.
// Dynamic block headers always take the second path.
//
// Every check of corrupt data ends in Fail with a cause text; nothing reads
// or writes outside the window buffer or the tables on any input.
#pragma once

#include "codecs/AbDfDecodeHuffmanTree.h"
#include "codecs/AbDfInBitStream.h"
#include "codecs/AbDfOutputWindow.h"

namespace codecs {

class TAbDfDecoder {
public:
    TAbDfDecoder(TAbDfInBitStream& aInput, TAbDfOutputWindow& aWindow, bool aDeflate64);

    // Decodes blocks until the final block ends (true) or the part size is
    // reached (false).
    bool Run();

private:
    enum class TSymbolResult { Continue, EndOfBlock, PartSizeReached };

    // Each returns true when the part size was reached.
    bool InflateStoredBlock();
    bool InflateDynamicBlock();
    bool DecodeData(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances);

    void ReadLitDistCodeLengths(std::uint8_t* aLengths, unsigned aCount);
    // True when the end-of-block symbol was decoded. DecodeFast picks the
    // hot loop built for the processor's instructions.
    bool DecodeFast(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances);
    template <bool kDeflate64>
    bool FastLoop(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances);
    bool FastLoopPlain(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances);
#if defined(__x86_64__) && defined(__GNUC__)
    [[gnu::target("bmi,bmi2")]] bool FastLoopBmi2(const TAbDfDecodeHuffmanTree& aLiterals,
                                                 const TAbDfDecodeHuffmanTree& aDistances);
#endif
    TSymbolResult DecodeSymbol(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances);

    const char* InvalidDistanceCause() const;
    // The fast loop keeps its state in locals; these store it back.
    void SaveFastLoop(const std::uint8_t* aIn, unsigned aBitCount, std::uint8_t* aOut);
    [[noreturn, gnu::cold, gnu::noinline]] void FailInFastLoop(const char* aCause, const std::uint8_t* aIn,
                                                                 unsigned aBitCount, std::uint8_t* aOut);

    TAbDfInBitStream& input_;
    TAbDfOutputWindow& window_;
    bool deflate64_;
    TAbDfDecodeHuffmanTree codeLengthTree_;
    TAbDfDecodeHuffmanTree literalTree_;
    TAbDfDecodeHuffmanTree distanceTree_;
};

}  // namespace codecs
