/*
 * Decodes Reduce in one pass. Unreduce reads the 256 follower sets and then decodes one byte per
 * step, each coded through the set of the byte before it. Each decoded byte drives a four-state
 * machine that writes literals or copies matches into the output window until the window's
 * remaining size reaches zero.
 */
#include "codecs/AbUnreduce.h"

#include <algorithm>
#include <array>
#include <string>

#include "codecs/AbUnzipHelperError.h"

namespace codecs {

namespace {

constexpr unsigned kMarker = 144;
constexpr unsigned kMaxFollowers = 32;

struct TFollowerSet {
    std::uint8_t size = 0;
    std::uint8_t indexBits = 0;  // bits of an index into the set
    std::array<std::uint8_t, kMaxFollowers> bytes{};
};

// Returns the fewest bits, at least 1, that can address aSize entries: 1 for a size of 1, 3 for 5,
// and 5 for 32. A size of 0 never uses it.
unsigned IndexBits(unsigned aSize) {
    unsigned bits = 1;
    while ((1u << bits) < aSize)
        ++bits;
    return bits;
}

void ReadFollowerSets(TAbLegacyBitReader& aReader, std::array<TFollowerSet, 256>& aSets) {
    for (int byte = 255; byte >= 0; --byte) {
        TFollowerSet& set = aSets[byte];
        const unsigned size = aReader.Read(6);
        // A 6-bit count can reach 63, but bytes holds only 32 entries.
        if (size > kMaxFollowers)
            throw EAbUnzipHelperError("a Reduce follower set of " + std::to_string(size) + " bytes (at most 32)");
        set.size = static_cast<std::uint8_t>(size);
        set.indexBits = static_cast<std::uint8_t>(IndexBits(size));
        for (unsigned i = 0; i < size; ++i)
            set.bytes[i] = static_cast<std::uint8_t>(aReader.Read(8));
    }
}

}  // namespace

void Unreduce(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut, unsigned aFactor) {
    if (aFactor < 1 || aFactor > 4)
        throw EAbUnzipHelperError("Reduce factor " + std::to_string(aFactor));
    // With factor 2, lengthMask is 0x3F and distanceShift is 6. A value V of 0x85 gives a length
    // of 5, which becomes a match of 8 bytes, at a distance of 2 * 256 + next byte + 1.
    const unsigned lengthMask = 0xFFu >> aFactor;
    const unsigned distanceShift = 8 - aFactor;
    // The longest match is 3 + 127 + 255 bytes, the farthest distance
    // 15 * 256 + 255 + 1 (factor 4): both within the window's limits.
    static_assert(3 + 127 + 255 <= TAbLegacyOutWindow::kMaxPut);
    static_assert(15 * 256 + 255 + 1 <= TAbLegacyOutWindow::kHistory);

    std::array<TFollowerSet, 256> sets;
    ReadFollowerSets(aReader, sets);

    enum { kLiteral, kAfterMarker, kExtraLength, kDistance } state = kLiteral;
    unsigned last = 0, value = 0, length = 0;
    // Stops exactly at the uncompressed size. A marker, length or distance still pending at that
    // point is dropped.
    while (aOut.Remaining() > 0) {
        // last starts at 0, so the first byte is coded through the set of byte 0.
        const TFollowerSet& set = sets[last];
        unsigned byte;
        if (set.size == 0 || aReader.Read(1)) {
            byte = aReader.Read(8);
        } else {
            const unsigned index = aReader.Read(set.indexBits);
            // indexBits can address more entries than the set holds; a size of 5 with 3 bits
            // allows up to 7.
            if (index >= set.size)
                throw EAbUnzipHelperError("a Reduce follower index beyond its set");
            byte = set.bytes[index];
        }
        // Every decoded byte becomes the context of the next one, including markers, length bytes
        // and distance bytes.
        last = byte;

        switch (state) {
        case kLiteral:
            if (byte == kMarker)
                state = kAfterMarker;
            else
                aOut.PutByte(static_cast<std::uint8_t>(byte));
            break;
        case kAfterMarker:
            if (byte == 0) {
                aOut.PutByte(kMarker);
                state = kLiteral;
            } else {
                value = byte;
                length = byte & lengthMask;
                // Only a length equal to the whole mask takes an extra byte. With factor 1, V =
                // 0xFF and an extra byte of 255 give 127 + 255 + 3 = 385 bytes.
                state = length == lengthMask ? kExtraLength : kDistance;
            }
            break;
        case kExtraLength:
            length += byte;
            state = kDistance;
            break;
        case kDistance: {
            const std::size_t distance = (value >> distanceShift) * 256 + byte + 1;
            // Clamped so that a match never writes past the uncompressed size.
            aOut.CopyMatch(distance, static_cast<std::size_t>(std::min<std::int64_t>(length + 3, aOut.Remaining())));
            state = kLiteral;
            break;
        }
        }
    }
}

}  // namespace codecs
