/*
 * Turns the run-length description of an Implode tree into one bit length per symbol, then builds
 * a table indexed by the reversed code, so that Decode needs one peek of bits_ bits. Read must
 * collect exactly aSymbols lengths before Build runs. Build replaces bits_ and table_ on every
 * call.
 */
#include "codecs/AbShannonFanoTree.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "codecs/AbUnzipHelperError.h"

namespace codecs {

namespace {

constexpr unsigned kMaxCodeLength = 16;

// Reverses the low aLength bits. For example, Reversed(6, 3) takes 110, builds 0, then 01, then
// 011, and returns 3.
std::uint32_t Reversed(std::uint32_t aCode, unsigned aLength) {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < aLength; ++i, aCode >>= 1)
        result = (result << 1) | (aCode & 1);
    return result;
}

}  // namespace

void TAbShannonFanoTree::UnusedCode() { throw EAbUnzipHelperError("a bit sequence that is no Implode code"); }

void TAbShannonFanoTree::Read(TAbLegacyBitReader& aReader, unsigned aSymbols) {
    std::vector<std::uint8_t> lengths;
    lengths.reserve(aSymbols);
    // There are 1 to 256 run bytes. A run byte of 0x23 gives 3 symbols a length of 4; both fields
    // range from 1 to 16.
    const unsigned runs = aReader.Read(8) + 1;
    for (unsigned i = 0; i < runs; ++i) {
        const unsigned run = aReader.Read(8);
        const unsigned count = (run >> 4) + 1;
        if (lengths.size() + count > aSymbols)
            throw EAbUnzipHelperError("an Implode tree describes more than " + std::to_string(aSymbols) + " codes");
        lengths.insert(lengths.end(), count, static_cast<std::uint8_t>((run & 0x0F) + 1));
    }
    if (lengths.size() != aSymbols)
        throw EAbUnzipHelperError("an Implode tree describes fewer than " + std::to_string(aSymbols) + " codes");
    Build(lengths);
}

void TAbShannonFanoTree::Build(const std::vector<std::uint8_t>& aLengths) {
    std::vector<unsigned> order(aLengths.size());
    std::iota(order.begin(), order.end(), 0u);
    // A stable sort keeps symbols of equal length in ascending order, so order.back() holds the
    // longest length, which becomes the table's width.
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return aLengths[a] < aLengths[b]; });
    bits_ = aLengths[order.back()];
    table_.assign(std::size_t(1) << bits_, 0);

    // Longest codes first, counting up in the top bits of 16. A code that
    // would need a 17th bit, or a shorter code that would start inside the
    // range of the longer ones before it, means the lengths cannot form a
    // prefix code.
    std::uint32_t code = 0, increment = 0;
    unsigned lastLength = 0;
    // Walks from the longest lengths down; within one length, higher symbols come first. With
    // lengths A=1, B=2, C=2, C gets 00 and B gets 01, and A gets 1 once code has grown to 0x8000.
    for (auto symbol = order.rbegin(); symbol != order.rend(); ++symbol) {
        // Adds the step of the previous symbol's length before this symbol's increment is set.
        code += increment;
        const unsigned length = aLengths[*symbol];
        if (length != lastLength) {
            lastLength = length;
            increment = 1u << (kMaxCodeLength - length);
        }
        if ((code & (increment - 1)) != 0 || code + increment > (1u << kMaxCodeLength))
            throw EAbUnzipHelperError("the code lengths of an Implode tree do not form a prefix code");
        const std::uint32_t index = Reversed(code >> (kMaxCodeLength - length), length);
        const auto entry = static_cast<std::uint16_t>(*symbol << kSymbolShift | length);
        // Fills every entry whose low length bits equal index. In the example, bits_ = 2, so C
        // fills entry 0, B fills entry 2 and A fills entries 1 and 3. An entry that stays 0 has
        // length 0, which Decode rejects.
        for (std::size_t i = index; i < table_.size(); i += std::size_t(1) << length)
            table_[i] = entry;
    }
}

}  // namespace codecs
