/*
 * Decodes a stream in which each step starts with a flag bit: 1 gives a literal, from a
 * Shannon-Fano tree or 8 raw bits, and 0 gives a match. The trees are read first, and decoding
 * stops when the window has no bytes remaining.
 */
#include "codecs/AbExplode.h"

#include <algorithm>

#include "codecs/AbShannonFanoTree.h"

namespace codecs {

void Explode(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut, bool aDictionary8K, bool aLiteralTree) {
    TAbShannonFanoTree literals, lengths, distances;
    if (aLiteralTree)
        literals.Read(aReader, 256);
    lengths.Read(aReader, 64);
    distances.Read(aReader, 64);
    const unsigned lowDistanceBits = aDictionary8K ? 7 : 6;
    const unsigned minMatch = aLiteralTree ? 3 : 2;
    // Every distance is at most 63 << 7 | 127, plus 1: within the window's
    // history. Lengths are at most 63 + 255 + 3.
    static_assert((63u << 7 | 127u) + 1 <= TAbLegacyOutWindow::kHistory);
    static_assert(63 + 255 + 3 <= TAbLegacyOutWindow::kMaxPut);

    while (aOut.Remaining() > 0) {
        if (aReader.Read(1)) {
            aOut.PutByte(static_cast<std::uint8_t>(aLiteralTree ? literals.Decode(aReader) : aReader.Read(8)));
            continue;
        }
        const unsigned low = aReader.Read(lowDistanceBits);
        // For example, with the 8K dictionary, tree symbol 2 and low bits 5 give (2 << 7 | 5) + 1
        // = 262.
        const std::size_t distance = (distances.Decode(aReader) << lowDistanceBits | low) + 1;
        std::size_t length = lengths.Decode(aReader);
        // With a literal tree, 63 plus 200 extra plus 3 gives a length of 266.
        if (length == 63)
            length += aReader.Read(8);
        length += minMatch;
        // A match is clamped to the bytes remaining, so output never exceeds the expected size.
        aOut.CopyMatch(distance, static_cast<std::size_t>(std::min<std::int64_t>(length, aOut.Remaining())));
    }
}

}  // namespace codecs
