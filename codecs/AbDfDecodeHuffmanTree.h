// Lookup tables for the canonical Huffman codes of Deflate and Deflate64.
//
// A table is two-level: a main table indexed by the next TableBits() bits of
// the stream (bit 0 first) and, for the rare codes longer than that, small
// subtables that a main entry points to. One main lookup decodes almost every
// symbol, and the main table stays small enough to live in the L1 cache, which
// a single table as wide as the longest code (up to 2^15 entries) would not.
//
// An entry is 32 bits and tells the decoder everything about its symbol:
//   bits 0-7    bits the entry takes from the stream: its code and the extra
//               bits that follow it (for a subtable pointer: the main table's bits)
//   bits 8-11   the code's own length (for a subtable pointer: the subtable's bits)
//   bit 13      subtable pointer
//   bit 14      exceptional: end of block or invalid code
//   bit 15      literal
//   bits 16-31  value: literal byte, length or distance base, code-length symbol,
//               subtable start (pointer), 0 = end of block, 1 = invalid code
// So the decoder drops the low byte's count of bits after a lookup, and finds
// the extra bits, if any, among the bits it dropped: (bits & mask(total)) >>
// code length.
#pragma once

#include <cstdint>
#include <vector>

namespace codecs {

namespace dfentry {

inline constexpr std::uint32_t kLiteral = 0x8000u;
inline constexpr std::uint32_t kExceptional = 0x4000u;
inline constexpr std::uint32_t kSubtable = 0x2000u;
inline constexpr std::uint32_t kEndOfBlockValue = 0;
inline constexpr std::uint32_t kInvalidValue = 1;

constexpr unsigned TotalBits(std::uint32_t aEntry) { return aEntry & 0xFF; }
constexpr unsigned CodeLength(std::uint32_t aEntry) { return (aEntry >> 8) & 0xF; }
constexpr unsigned ExtraBits(std::uint32_t aEntry) { return TotalBits(aEntry) - CodeLength(aEntry); }
constexpr unsigned Value(std::uint32_t aEntry) { return aEntry >> 16; }
// Of a subtable pointer: the width of the subtable's index.
constexpr unsigned SubtableBits(std::uint32_t aEntry) { return CodeLength(aEntry); }

}  // namespace dfentry

// Which alphabet a table decodes; it decides the values and extra bits of the entries.
enum class TAbDfCodeKind { CodeLengths, LiteralLength, Distance };

class TAbDfDecodeHuffmanTree {
public:
    // Main table widths: wide enough that nearly every code resolves in one
    // lookup, narrow enough to stay in the L1 cache and be cheap to fill for
    // every dynamic block. Fixed per alphabet, so that the hot loop's masks
    // are constants.
    static constexpr unsigned kLiteralTableBits = 11;
    static constexpr unsigned kDistanceTableBits = 8;
    static constexpr unsigned kCodeLengthTableBits = 7;

    TAbDfDecodeHuffmanTree(TAbDfCodeKind aKind, bool aDeflate64);

    // Builds the table from one code length per symbol (0: symbol unused).
    // Returns false for lengths that do not form an acceptable code: an
    // over-subscribed set always, an incomplete one unless it is empty or a
    // single code of one bit in a literal/length or distance table (the only
    // incomplete codes a correct compressor emits).
    bool Build(const std::uint8_t* aLengths, unsigned aCount);

    // The longest code present (0 for an empty code).
    unsigned LookupBitLength() const { return maxCodeLen_; }
    unsigned TableBits() const { return mainBits_; }
    std::uint32_t MainMask() const { return (1u << mainBits_) - 1; }
    const std::uint32_t* Entries() const { return entries_.data(); }

    // The entry for a code at the low bits of aLookupBits, subtable resolved:
    // its lengths then count from the start of the code.
    std::uint32_t Decode(std::uint32_t aLookupBits) const;

private:
    std::uint32_t SymbolEntry(unsigned aSymbol) const;

    TAbDfCodeKind kind_;
    bool deflate64_;
    unsigned mainBits_;
    unsigned maxCodeLen_ = 0;
    std::vector<std::uint32_t> entries_;
};

// The fixed codes of block type 1, built once and shared read-only.
const TAbDfDecodeHuffmanTree& FixedLiteralTree(bool aDeflate64);
const TAbDfDecodeHuffmanTree& FixedDistanceTree(bool aDeflate64);

}  // namespace codecs
