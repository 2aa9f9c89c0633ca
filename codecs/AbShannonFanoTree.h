// One Shannon-Fano tree of Implode (literals, lengths or distances): read
// from its description at the start of the data and turned into a lookup
// table that decodes a symbol with one peek.
//
// The description is a byte N and N + 1 bytes; each gives a bit length (low
// four bits + 1) to a run of consecutive symbols (high four bits + 1).
// Codes are assigned as the format prescribes: symbols sorted by bit length
// and then by value, the longest codes first, counting up from zero in the
// top bits of a 16-bit word. They are read most significant bit first from
// a least-significant-first stream, so the table is indexed by the reversed
// code.
//
// Checks on untrusted input: a description must give a length to exactly
// as many symbols as the tree has, and the lengths must fit a prefix code
// (no code may start inside another's range, none may need a 17th bit). A bit
// sequence that no code starts with (the lengths may leave some unused)
// fails when it is met.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/AbLegacyBitReader.h"

namespace codecs {

class TAbShannonFanoTree {
public:
    // Reads the description of a tree of aSymbols (at most 256) symbols.
    void Read(TAbLegacyBitReader& aReader, unsigned aSymbols);

    unsigned Decode(TAbLegacyBitReader& aReader) const {
        const std::uint16_t entry = table_[aReader.Peek(bits_)];
        if ((entry & kLengthMask) == 0)
            UnusedCode();
        aReader.Skip(entry & kLengthMask);
        return entry >> kSymbolShift;
    }

private:
    // An entry: the symbol above the code length; length 0 marks no code.
    static constexpr std::uint16_t kLengthMask = 0x1F;
    static constexpr unsigned kSymbolShift = 5;

    [[noreturn]] static void UnusedCode();
    void Build(const std::vector<std::uint8_t>& aLengths);

    unsigned bits_ = 1;  // the longest code length: the table has 2^bits_ entries
    std::vector<std::uint16_t> table_;
};

}  // namespace codecs
