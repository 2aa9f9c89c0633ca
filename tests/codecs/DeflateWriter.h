// A small Deflate encoder for tests: it writes exactly the blocks, codes and
// symbols a test asks for, including those a real compressor never emits
// (Deflate64's length 285 with 16 extra bits, distance symbols 30 and 31,
// 32 distance codes), so that the decoder can be checked against them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace inflatetest {

class DeflateWriter {
public:
    // Up to 32 bits, least-significant first.
    void Bits(std::uint32_t aValue, unsigned aCount) {
        for (unsigned i = 0; i < aCount; ++i) {
            if (bitCount_ % 8 == 0)
                bytes_ += '\0';
            if ((aValue >> i) & 1)
                bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bitCount_ % 8)));
            ++bitCount_;
        }
    }

    void BlockHeader(bool aFinal, unsigned aType) {
        Bits(aFinal ? 1 : 0, 1);
        Bits(aType, 2);
    }

    void StoredBlock(bool aFinal, const std::string& aData) {
        BlockHeader(aFinal, 0);
        bitCount_ = (bitCount_ + 7) / 8 * 8;
        const auto len = static_cast<std::uint32_t>(aData.size());
        Bits(len, 16);
        Bits(~len & 0xFFFF, 16);
        bytes_ += aData;
        bitCount_ += aData.size() * 8;
    }

    // A fixed-code block starts; symbols follow with Literal/Match/EndOfBlock.
    void FixedBlock(bool aFinal) {
        BlockHeader(aFinal, 1);
        std::vector<std::uint8_t> literals(288, 8);
        std::fill(literals.begin() + 144, literals.begin() + 256, 9);
        std::fill(literals.begin() + 256, literals.begin() + 280, 7);
        literals_ = Codes(literals);
        distances_ = Codes(std::vector<std::uint8_t>(32, 5));
    }

    // A dynamic-code block with the given code lengths (HLIT and HDIST are
    // their counts). The code lengths themselves go out as plain 4-bit codes.
    void DynamicBlock(bool aFinal, const std::vector<std::uint8_t>& aLiteralLengths,
                      const std::vector<std::uint8_t>& aDistanceLengths) {
        BlockHeader(aFinal, 2);
        Bits(static_cast<std::uint32_t>(aLiteralLengths.size() - 257), 5);
        Bits(static_cast<std::uint32_t>(aDistanceLengths.size() - 1), 5);
        Bits(19 - 4, 4);
        // Code-length code: symbols 0 to 15 with 4 bits each, 16 to 18 unused.
        static constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (unsigned symbol : kOrder)
            Bits(symbol < 16 ? 4 : 0, 3);
        std::vector<std::uint8_t> codeLengthLengths(19, 4);
        codeLengthLengths[16] = codeLengthLengths[17] = codeLengthLengths[18] = 0;
        const auto codeLengthCodes = Codes(codeLengthLengths);
        for (auto length : aLiteralLengths)
            Symbol(codeLengthCodes, length);
        for (auto length : aDistanceLengths)
            Symbol(codeLengthCodes, length);
        literals_ = Codes(aLiteralLengths);
        distances_ = Codes(aDistanceLengths);
    }

    void Literal(std::uint8_t aByte) { Symbol(literals_, aByte); }
    void EndOfBlock() { Symbol(literals_, 256); }
    // A length symbol with its extra bits, then a distance symbol with its.
    void Match(unsigned aLengthSymbol, std::uint32_t aLengthExtra, unsigned aLengthExtraBits,
               unsigned aDistanceSymbol, std::uint32_t aDistanceExtra, unsigned aDistanceExtraBits) {
        Symbol(literals_, aLengthSymbol);
        Bits(aLengthExtra, aLengthExtraBits);
        Symbol(distances_, aDistanceSymbol);
        Bits(aDistanceExtra, aDistanceExtraBits);
    }

    const std::string& Bytes() const { return bytes_; }

private:
    struct Code {
        std::uint32_t bits = 0;  // reversed, ready for Bits()
        unsigned length = 0;
    };

    // Canonical codes from lengths (RFC 1951, 3.2.2).
    static std::vector<Code> Codes(const std::vector<std::uint8_t>& aLengths) {
        std::array<unsigned, 17> count{};
        for (auto length : aLengths)
            ++count[length];
        count[0] = 0;
        std::array<unsigned, 17> next{};
        unsigned code = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        std::vector<Code> codes(aLengths.size());
        for (std::size_t symbol = 0; symbol < aLengths.size(); ++symbol) {
            const unsigned len = aLengths[symbol];
            if (len == 0)
                continue;
            const unsigned value = next[len]++;
            for (unsigned i = 0; i < len; ++i)
                codes[symbol].bits |= ((value >> (len - 1 - i)) & 1u) << i;
            codes[symbol].length = len;
        }
        return codes;
    }

    void Symbol(const std::vector<Code>& aCodes, unsigned aSymbol) {
        Bits(aCodes.at(aSymbol).bits, aCodes.at(aSymbol).length);
    }

    std::string bytes_;
    std::size_t bitCount_ = 0;
    std::vector<Code> literals_;
    std::vector<Code> distances_;
};

}  // namespace inflatetest
