#include "codecs/AbDfDecodeHuffmanTree.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace codecs {

namespace {

constexpr unsigned kMaxCodeLength = 15;


constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// An entry without its code: the extra bits count in its total until
// WithCode adds the code's length to both.
constexpr std::uint32_t MakeEntry(unsigned aValue, unsigned aExtraBits) {
    return (std::uint32_t(aValue) << 16) | std::uint32_t(aExtraBits);
}

constexpr std::uint32_t WithCode(std::uint32_t aEntry, unsigned aCodeLength) {
    return aEntry + aCodeLength + (aCodeLength << 8);
}

constexpr std::uint32_t kInvalidEntry = dfentry::kExceptional | MakeEntry(dfentry::kInvalidValue, 0);

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (byte & (1u << bit))
                table[byte] |= std::uint8_t(0x80u >> bit);
    return table;
}();

// The low aLength bits of aCode (at most 16) in reverse order.
unsigned ReverseBits(unsigned aCode, unsigned aLength) {
    const unsigned reversed16 = (unsigned(kReversedBytes[aCode & 0xFF]) << 8) | kReversedBytes[(aCode >> 8) & 0xFF];
    return reversed16 >> (16 - aLength);
}

unsigned MainBitsFor(TAbDfCodeKind aKind) {
    switch (aKind) {
    case TAbDfCodeKind::CodeLengths: return TAbDfDecodeHuffmanTree::kCodeLengthTableBits;
    case TAbDfCodeKind::LiteralLength: return TAbDfDecodeHuffmanTree::kLiteralTableBits;
    case TAbDfCodeKind::Distance: return TAbDfDecodeHuffmanTree::kDistanceTableBits;
    }
    return TAbDfDecodeHuffmanTree::kLiteralTableBits;
}

unsigned AlphabetSizeFor(TAbDfCodeKind aKind) {
    switch (aKind) {
    case TAbDfCodeKind::CodeLengths: return 19;
    case TAbDfCodeKind::LiteralLength: return 288;
    case TAbDfCodeKind::Distance: return 32;
    }
    return 288;
}

}  // namespace

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(TAbDfCodeKind aKind, bool aDeflate64)
    : kind_(aKind), deflate64_(aDeflate64), mainBits_(MainBitsFor(aKind)) {
    // Room for the main table plus, at worst, one full subtable per code
    // that is longer than the main table's width. Code-length codes are at
    // most 7 bits long and never need a subtable.
    const unsigned longCodes = aKind == TAbDfCodeKind::CodeLengths ? 0 : AlphabetSizeFor(aKind);
    entries_.resize((1u << mainBits_) + longCodes * (1u << (kMaxCodeLength - mainBits_)));
}

std::uint32_t TAbDfDecodeHuffmanTree::SymbolEntry(unsigned aSymbol) const {
    switch (kind_) {
    case TAbDfCodeKind::CodeLengths:
        return MakeEntry(aSymbol, 0);
    case TAbDfCodeKind::LiteralLength:
        if (aSymbol < 256)
            return dfentry::kLiteral | MakeEntry(aSymbol, 0);
        if (aSymbol == 256)
            return dfentry::kExceptional | MakeEntry(dfentry::kEndOfBlockValue, 0);
        if (aSymbol == 285 && deflate64_)
            return MakeEntry(3, 16);  // Deflate64: lengths 3 to 65,538
        if (aSymbol <= 285)
            return MakeEntry(kLengthBase[aSymbol - 257], kLengthExtra[aSymbol - 257]);
        return kInvalidEntry;  // 286 and 287 exist only to complete the fixed code
    case TAbDfCodeKind::Distance:
        if (aSymbol < 30 || (aSymbol < 32 && deflate64_))
            return MakeEntry(kDistanceBase[aSymbol], kDistanceExtra[aSymbol]);
        return kInvalidEntry;
    }
    return kInvalidEntry;
}

bool TAbDfDecodeHuffmanTree::Build(const std::uint8_t* aLengths, unsigned aCount) {
    assert(aCount <= AlphabetSizeFor(kind_));
    std::array<unsigned, kMaxCodeLength + 1> lengthCount{};
    for (unsigned symbol = 0; symbol < aCount; ++symbol)
        ++lengthCount[aLengths[symbol]];
    lengthCount[0] = 0;

    // Kraft sum: `unused` counts the code space left over at each length.
    int unused = 1;
    unsigned codes = 0;
    maxCodeLen_ = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        unused = unused * 2 - int(lengthCount[len]);
        if (unused < 0)
            return false;  // over-subscribed
        codes += lengthCount[len];
        if (lengthCount[len] != 0)
            maxCodeLen_ = len;
    }
    const bool incomplete = unused > 0;
    if (incomplete) {
        const bool emptyOrSingle = codes == 0 || (codes == 1 && maxCodeLen_ == 1);
        if (kind_ == TAbDfCodeKind::CodeLengths || !emptyOrSingle)
            return false;
    }

    const unsigned mainSize = 1u << mainBits_;

    // Symbols sorted by code length, then by value: the canonical order.
    std::array<unsigned, kMaxCodeLength + 2> offsets{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
        offsets[len + 1] = offsets[len] + lengthCount[len];
    std::array<std::uint16_t, 288> sorted{};
    for (unsigned symbol = 0; symbol < aCount; ++symbol)
        if (aLengths[symbol] != 0)
            sorted[offsets[aLengths[symbol]]++] = std::uint16_t(symbol);

    std::array<unsigned, kMaxCodeLength + 1> nextCode{};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + lengthCount[len - 1]) << 1;
        nextCode[len] = code;
    }

    // Codes that fit the main table, shortest first: the table is filled
    // to the width of the current length, with each code of that length
    // put in once; doubling the filled part for the next length repeats
    // every entry wherever the bits after its code vary. An incomplete code
    // leaves entries unused, which the first one, invalid, fills.
    entries_[0] = kInvalidEntry;
    unsigned i = 0;
    for (unsigned len = 1; len <= mainBits_; ++len) {
        const unsigned half = 1u << (len - 1);
        std::copy_n(entries_.begin(), half, entries_.begin() + half);
        for (const unsigned end = i + lengthCount[len]; i < end; ++i)
            entries_[ReverseBits(nextCode[len]++, len)] = WithCode(SymbolEntry(sorted[i]), len);
    }

    // Codes longer than the main table share a main entry per prefix; in
    // canonical order the codes of one prefix come one after another.
    std::array<unsigned, kMaxCodeLength + 1> remaining = lengthCount;
    unsigned used = mainSize;
    unsigned currentPrefix = ~0u;
    unsigned subStart = 0;
    unsigned subBits = 0;
    for (; i < codes; ++i) {
        const unsigned symbol = sorted[i];
        const unsigned len = aLengths[symbol];
        const unsigned reversed = ReverseBits(nextCode[len]++, len);
        const std::uint32_t entry = SymbolEntry(symbol);
        const unsigned prefix = reversed & (mainSize - 1);
        if (prefix != currentPrefix) {
            // Just wide enough for every code that remains under this prefix.
            subBits = len - mainBits_;
            int room = 1 << subBits;
            while (subBits + mainBits_ < maxCodeLen_) {
                room -= int(remaining[subBits + mainBits_]);
                if (room <= 0)
                    break;
                ++subBits;
                room <<= 1;
            }
            subStart = used;
            used += 1u << subBits;
            assert(used <= entries_.size());
            entries_[prefix] = dfentry::kSubtable | (subStart << 16) | (subBits << 8) | mainBits_;
            currentPrefix = prefix;
        }
        const unsigned subLength = len - mainBits_;
        for (unsigned index = reversed >> mainBits_; index < (1u << subBits); index += 1u << subLength)
            entries_[subStart + index] = WithCode(entry, subLength);
        --remaining[len];
    }
    return true;
}

std::uint32_t TAbDfDecodeHuffmanTree::Decode(std::uint32_t aLookupBits) const {
    const std::uint32_t entry = entries_[aLookupBits & MainMask()];
    if (!(entry & dfentry::kSubtable))
        return entry;
    const unsigned subIndex = (aLookupBits >> mainBits_) & ((1u << dfentry::SubtableBits(entry)) - 1);
    return WithCode(entries_[dfentry::Value(entry) + subIndex], mainBits_);
}

namespace {

TAbDfDecodeHuffmanTree MakeFixedTree(TAbDfCodeKind aKind, bool aDeflate64) {
    TAbDfDecodeHuffmanTree tree(aKind, aDeflate64);
    std::array<std::uint8_t, 288> lengths{};
    if (aKind == TAbDfCodeKind::LiteralLength) {
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        tree.Build(lengths.data(), 288);
    } else {
        std::fill(lengths.begin(), lengths.begin() + 32, 5);
        tree.Build(lengths.data(), 32);
    }
    return tree;
}

}  // namespace

const TAbDfDecodeHuffmanTree& FixedLiteralTree(bool aDeflate64) {
    static const TAbDfDecodeHuffmanTree deflate = MakeFixedTree(TAbDfCodeKind::LiteralLength, false);
    static const TAbDfDecodeHuffmanTree deflate64 = MakeFixedTree(TAbDfCodeKind::LiteralLength, true);
    return aDeflate64 ? deflate64 : deflate;
}

const TAbDfDecodeHuffmanTree& FixedDistanceTree(bool aDeflate64) {
    static const TAbDfDecodeHuffmanTree deflate = MakeFixedTree(TAbDfCodeKind::Distance, false);
    static const TAbDfDecodeHuffmanTree deflate64 = MakeFixedTree(TAbDfCodeKind::Distance, true);
    return aDeflate64 ? deflate64 : deflate;
}

}  // namespace codecs
