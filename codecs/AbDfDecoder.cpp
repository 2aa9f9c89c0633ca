#include "codecs/AbDfDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/AbInflateErrors.h"

namespace codecs {

namespace {

using namespace dfentry;

// Cause texts of damaged input.
constexpr const char* kInvalidBlockType = "starting new block, but invalid block type [Inflate]";
constexpr const char* kStoredLengthMismatch =
    "invalid stored block (length and NOT length do not match) [InflateStoredBlock]";
constexpr const char* kTooManyLiteralCodes =
    "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]";
constexpr const char* kTooManyDistanceCodes =
    "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]";
constexpr const char* kBadCodeLengthCode =
    "code-length code is over-subscribed or incomplete [InflateDynamicBlock]";
constexpr const char* kBadLiteralCode = "literal/length code is over-subscribed or incomplete [InflateDynamicBlock]";
constexpr const char* kBadDistanceCode = "distance code is over-subscribed or incomplete [InflateDynamicBlock]";
constexpr const char* kNoEndOfBlock = "literal/length code has no end-of-block symbol [InflateDynamicBlock]";
constexpr const char* kRepeatWithoutLength =
    "repeat of the previous code length, but there is none {ReadLitDistCodeLengths}";
constexpr const char* kRepeatTooLong = "code length repeat runs past the last code {ReadLitDistCodeLengths}";
constexpr const char* kInvalidLength = "decoded an invalid length symbol: greater than 285 [DecodeData]";
constexpr const char* kInvalidDistance = "decoded an invalid distance symbol: greater than 29 [DecodeData]";
constexpr const char* kUnassignedDistance = "decoded an unassigned distance code [DecodeData]";
constexpr const char* kDistanceTooFar = "distance reaches back before the first byte of output [DecodeData]";
constexpr const char* kStoredDataEnds = "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]";

[[noreturn]] void Fail(const char* aCause) { throw EAbInternalInflateError(aCause); }

// Peek widths of the reading model: a code plus its longest extra bits.
constexpr unsigned kCodeLengthPeekExtra = 7;
constexpr unsigned kLengthPeekExtra = 5;
constexpr unsigned kLengthPeekExtra64 = 16;
constexpr unsigned kDistancePeekExtra = 14;

constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kMaxLiteralCodes = 286;
constexpr unsigned kMaxDistanceCodes = 32;
constexpr std::size_t kStoredPiece = 16384;

constexpr std::uint32_t LowBits(std::uint32_t aBits, unsigned aCount) { return aBits & ((1u << aCount) - 1); }

// The extra bits of an entry, which follow its code in aBits.
constexpr unsigned EntryExtra(std::uint32_t aEntry, std::uint32_t aBits) {
    return LowBits(aBits >> CodeLength(aEntry), ExtraBits(aEntry));
}

inline std::uint64_t Load64(const std::uint8_t* aBytes) {
    std::uint64_t word;
    std::memcpy(&word, aBytes, 8);
    return word;
}

}  // namespace

TAbDfDecoder::TAbDfDecoder(TAbDfInBitStream& aInput, TAbDfOutputWindow& aWindow, bool aDeflate64)
    : input_(aInput),
      window_(aWindow),
      deflate64_(aDeflate64),
      codeLengthTree_(TAbDfCodeKind::CodeLengths, aDeflate64),
      literalTree_(TAbDfCodeKind::LiteralLength, aDeflate64),
      distanceTree_(TAbDfCodeKind::Distance, aDeflate64) {}

bool TAbDfDecoder::Run() {
    for (;;) {
        const bool finalBlock = input_.ReadBit() != 0;
        bool partSizeReached = false;
        switch (input_.ReadBits(2)) {
        case 0: partSizeReached = InflateStoredBlock(); break;
        case 1:
            partSizeReached = DecodeData(FixedLiteralTree(deflate64_), FixedDistanceTree(deflate64_));
            break;
        case 2: partSizeReached = InflateDynamicBlock(); break;
        default: Fail(kInvalidBlockType);
        }
        if (partSizeReached)
            return false;
        if (finalBlock)
            return true;
    }
}

bool TAbDfDecoder::InflateStoredBlock() {
    input_.AlignToByte();
    std::uint8_t header[4];
    if (input_.ReadBuffer(header, 4) != 4)
        Fail(kStoredDataEnds);
    const unsigned length = header[0] | (header[1] << 8);
    const unsigned notLength = header[2] | (header[3] << 8);
    if (notLength != (~length & 0xFFFF))
        Fail(kStoredLengthMismatch);
    std::size_t left = length;
    while (left > 0) {
        // A piece that a progress abort interrupts is not added to the
        // output; the bytes of a piece that the input ends in are.
        std::size_t piece = std::min(left, kStoredPiece);
        piece = std::size_t(std::min<std::int64_t>(std::int64_t(piece), window_.PartRemaining()));
        const std::size_t got = input_.ReadBuffer(window_.StoredSpace(piece), piece);
        const bool partSizeReached = window_.CommitStored(got);
        if (got < piece)
            Fail(kStoredDataEnds);
        if (partSizeReached)
            return true;
        left -= piece;
    }
    return false;
}

bool TAbDfDecoder::InflateDynamicBlock() {
    const unsigned literalCount = input_.ReadBits(5) + 257;
    const unsigned distanceCount = input_.ReadBits(5) + 1;
    const unsigned codeLengthCount = input_.ReadBits(4) + 4;
    if (literalCount > kMaxLiteralCodes)
        Fail(kTooManyLiteralCodes);
    if (!deflate64_ && distanceCount > 30)
        Fail(kTooManyDistanceCodes);

    std::array<std::uint8_t, 19> codeLengthLengths{};
    for (unsigned i = 0; i < codeLengthCount; ++i)
        codeLengthLengths[kCodeLengthOrder[i]] = std::uint8_t(input_.ReadBits(3));
    if (!codeLengthTree_.Build(codeLengthLengths.data(), 19))
        Fail(kBadCodeLengthCode);

    std::array<std::uint8_t, kMaxLiteralCodes + kMaxDistanceCodes> lengths{};
    ReadLitDistCodeLengths(lengths.data(), literalCount + distanceCount);
    if (lengths[256] == 0)
        Fail(kNoEndOfBlock);
    if (!literalTree_.Build(lengths.data(), literalCount))
        Fail(kBadLiteralCode);
    if (!distanceTree_.Build(lengths.data() + literalCount, distanceCount))
        Fail(kBadDistanceCode);
    return DecodeData(literalTree_, distanceTree_);
}

void TAbDfDecoder::ReadLitDistCodeLengths(std::uint8_t* aLengths, unsigned aCount) {
    const unsigned peekWidth = codeLengthTree_.LookupBitLength() + kCodeLengthPeekExtra;
    unsigned count = 0;
    while (count < aCount) {
        const std::uint32_t bits = input_.PeekBits(peekWidth);
        const std::uint32_t entry = codeLengthTree_.Decode(bits);
        const unsigned symbol = Value(entry);
        const unsigned codeLength = CodeLength(entry);
        if (symbol < 16) {
            input_.DiscardBits(codeLength);
            aLengths[count++] = std::uint8_t(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        const std::uint32_t after = bits >> codeLength;
        if (symbol == 16) {
            input_.DiscardBits(codeLength + 2);
            if (count == 0)
                Fail(kRepeatWithoutLength);
            repeat = 3 + LowBits(after, 2);
            value = aLengths[count - 1];
        } else if (symbol == 17) {
            input_.DiscardBits(codeLength + 3);
            repeat = 3 + LowBits(after, 3);
        } else {
            input_.DiscardBits(codeLength + 7);
            repeat = 11 + LowBits(after, 7);
        }
        if (count + repeat > aCount)
            Fail(kRepeatTooLong);
        std::fill_n(aLengths + count, repeat, value);
        count += repeat;
    }
}

bool TAbDfDecoder::DecodeData(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances) {
    for (;;) {
        // DecodeFast's first refill moves 7 bytes ahead; then it can take a step.
        if (input_.BitPosition() / 8 + 8 < input_.FastEnd() && window_.Current() < window_.FastLimit()) {
            if (DecodeFast(aLiterals, aDistances))
                return false;
            window_.AfterFastRun();
            continue;
        }
        switch (DecodeSymbol(aLiterals, aDistances)) {
        case TSymbolResult::Continue: break;
        case TSymbolResult::EndOfBlock: return false;
        case TSymbolResult::PartSizeReached: return true;
        }
    }
}

const char* TAbDfDecoder::InvalidDistanceCause() const {
    return deflate64_ ? kUnassignedDistance : kInvalidDistance;
}

void TAbDfDecoder::SaveFastLoop(const std::uint8_t* aIn, unsigned aBitCount, std::uint8_t* aOut) {
    input_.SetBitPosition(std::uint64_t(aIn - input_.Buffer()) * 8 - aBitCount);
    window_.SetCurrent(aOut);
}

void TAbDfDecoder::FailInFastLoop(const char* aCause, const std::uint8_t* aIn, unsigned aBitCount,
                                  std::uint8_t* aOut) {
    SaveFastLoop(aIn, aBitCount, aOut);
    Fail(aCause);
}

TAbDfDecoder::TSymbolResult TAbDfDecoder::DecodeSymbol(const TAbDfDecodeHuffmanTree& aLiterals,
                                                       const TAbDfDecodeHuffmanTree& aDistances) {
    const unsigned lengthPeek = aLiterals.LookupBitLength() + (deflate64_ ? kLengthPeekExtra64 : kLengthPeekExtra);
    const std::uint32_t bits = input_.PeekBits(lengthPeek);
    const std::uint32_t entry = aLiterals.Decode(bits);
    if (entry & kLiteral) {
        input_.DiscardBits(CodeLength(entry));
        return window_.AddLiteral(std::uint8_t(Value(entry))) ? TSymbolResult::PartSizeReached
                                                               : TSymbolResult::Continue;
    }
    if (entry & kExceptional) {
        if (Value(entry) != kEndOfBlockValue)
            Fail(kInvalidLength);
        input_.DiscardBits(CodeLength(entry));
        return TSymbolResult::EndOfBlock;
    }
    const std::size_t length = Value(entry) + EntryExtra(entry, bits);
    input_.DiscardBits(CodeLength(entry) + ExtraBits(entry));

    const std::uint32_t distanceBits = input_.PeekBits(aDistances.LookupBitLength() + kDistancePeekExtra);
    const std::uint32_t distanceEntry = aDistances.Decode(distanceBits);
    if (distanceEntry & kExceptional)
        Fail(InvalidDistanceCause());
    const std::size_t distance = Value(distanceEntry) + EntryExtra(distanceEntry, distanceBits);
    input_.DiscardBits(CodeLength(distanceEntry) + ExtraBits(distanceEntry));
    if (distance > std::size_t(window_.Current() - window_.Begin()))
        Fail(kDistanceTooFar);
    return window_.AddLenDist(length, distance) ? TSymbolResult::PartSizeReached : TSymbolResult::Continue;
}

// The hot loop. Invariants: `bits` holds `bitCount` valid bits (bit 0 is the
// next one); bits above them are either zero or the true following bits of
// the stream, so OR-ing a fresh 8-byte load on top is harmless. `in` is the
// next byte not yet loaded. After refill() at least 56 bits are valid.
//
// `entry` is always the literal/length table's entry for the bits at hand,
// looked up as soon as the previous symbol's bits are gone, so that the
// lookup overlaps with writing that symbol out. Budget per step, from the
// refill at its top: up to three literal entries of the main table (11 bits
// each at most), which leaves the 11 bits of the next lookup; or up to two
// of them and a length (at most 20 bits with a subtable), which leaves the
// distance table's 8 bits; a refill then covers the distance's code and
// extra bits (at most 29), and 27 bits remain for the next lookup.
// Deflate64 lengths take up to 31 bits, so there the refills come earlier.
template <bool kDeflate64>
[[gnu::always_inline]] inline bool TAbDfDecoder::FastLoop(const TAbDfDecodeHuffmanTree& aLiterals,
                                                           const TAbDfDecodeHuffmanTree& aDistances) {
    const std::uint8_t* const inEnd = input_.Buffer() + input_.FastEnd();
    const std::uint8_t* in = input_.Buffer() + input_.BitPosition() / 8;
    std::uint64_t bits = 0;
    unsigned bitCount = 0;

    std::uint8_t* out = window_.Current();
    std::uint8_t* const outLimit = window_.FastLimit();
    const std::uint8_t* const outBase = window_.Begin();

    const std::uint32_t* const literals = aLiterals.Entries();
    constexpr std::uint32_t literalMask = (1u << TAbDfDecodeHuffmanTree::kLiteralTableBits) - 1;
    const std::uint32_t* const distances = aDistances.Entries();
    constexpr std::uint32_t distanceMask = (1u << TAbDfDecodeHuffmanTree::kDistanceTableBits) - 1;

    auto refill = [&] {
        bits |= Load64(in) << bitCount;
        in += (63 - bitCount) >> 3;
        bitCount |= 56;
    };
    auto consume = [&](unsigned aCount) {
        bits >>= aCount;
        bitCount -= aCount;
    };
    // Takes an entry's bits; returns its value plus the extra bits among them.
    auto take = [&](std::uint32_t aEntry) {
        const std::uint64_t taken = bits & ((std::uint64_t(1) << TotalBits(aEntry)) - 1);
        consume(TotalBits(aEntry));
        return Value(aEntry) + std::size_t(taken >> CodeLength(aEntry));
    };
    auto literal = [&](std::uint32_t aEntry) {
        consume(TotalBits(aEntry));
        *out++ = std::uint8_t(Value(aEntry));
    };
    // A subtable pointer's bits; returns the entry it leads to.
    auto resolve = [&](const std::uint32_t* aTable, std::uint32_t aEntry) {
        consume(TotalBits(aEntry));
        return aTable[Value(aEntry) + (bits & ((1u << SubtableBits(aEntry)) - 1))];
    };

    refill();
    consume(unsigned(input_.BitPosition() & 7));
    std::uint32_t entry = literals[bits & literalMask];

    // A step starts while the next byte to load lies below FastEnd() and
    // loads less than kFastMargin bytes beyond it.
    bool endOfBlock = false;
    while (in < inEnd && out < outLimit) {
        refill();
        if (entry & kLiteral) {
            literal(entry);
            entry = literals[bits & literalMask];
            if (entry & kLiteral) {
                literal(entry);
                entry = literals[bits & literalMask];
                if (entry & kLiteral) {
                    literal(entry);
                    entry = literals[bits & literalMask];
                    continue;
                }
            }
        }
        if constexpr (kDeflate64) {
            if (bitCount < 32)
                refill();
        }
        if (entry & (kSubtable | kExceptional)) {
            if (entry & kSubtable)
                entry = resolve(literals, entry);
            if (entry & kLiteral) {
                literal(entry);
                entry = literals[bits & literalMask];
                continue;
            }
            if (entry & kExceptional) {
                if (Value(entry) != kEndOfBlockValue)
                    FailInFastLoop(kInvalidLength, in, bitCount, out);
                consume(TotalBits(entry));
                endOfBlock = true;
                break;
            }
        }
        const std::size_t length = take(entry);

        // Deflate has the distance table's bits at hand already, so the
        // lookup need not wait for the refill; a Deflate64 length may leave
        // too few.
        if constexpr (kDeflate64)
            refill();
        entry = distances[bits & distanceMask];
        refill();
        if (entry & kSubtable)
            entry = resolve(distances, entry);
        if (entry & kExceptional)
            FailInFastLoop(InvalidDistanceCause(), in, bitCount, out);
        const std::size_t distance = take(entry);
        entry = literals[bits & literalMask];
        if (distance > std::size_t(out - outBase))
            FailInFastLoop(kDistanceTooFar, in, bitCount, out);
        CopyMatch(out, length, distance);
        out += length;
    }
    SaveFastLoop(in, bitCount, out);
    return endOfBlock;
}

bool TAbDfDecoder::FastLoopPlain(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances) {
    return deflate64_ ? FastLoop<true>(aLiterals, aDistances) : FastLoop<false>(aLiterals, aDistances);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop where the processor shifts by a register count and masks
// in one instruction each, which shortens every step by a fifth.
bool TAbDfDecoder::FastLoopBmi2(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances) {
    return deflate64_ ? FastLoop<true>(aLiterals, aDistances) : FastLoop<false>(aLiterals, aDistances);
}

bool TAbDfDecoder::DecodeFast(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances) {
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? FastLoopBmi2(aLiterals, aDistances) : FastLoopPlain(aLiterals, aDistances);
}
#else
bool TAbDfDecoder::DecodeFast(const TAbDfDecodeHuffmanTree& aLiterals, const TAbDfDecodeHuffmanTree& aDistances) {
    return FastLoopPlain(aLiterals, aDistances);
}
#endif

}  // namespace codecs
