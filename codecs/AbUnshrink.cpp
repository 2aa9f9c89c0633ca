#include "codecs/AbUnshrink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "codecs/AbUnzipHelperError.h"

namespace codecs {

namespace {

constexpr unsigned kControl = 256;
constexpr unsigned kFirstCode = 257;
constexpr unsigned kTableSize = 8192;  // codes of up to 13 bits
constexpr unsigned kMinWidth = 9, kMaxWidth = 13;
// The longest string: a byte and one more for each code from 257. A code
// that is not defined yet adds one byte to the previous string.
constexpr unsigned kMaxString = kTableSize - kFirstCode + 1;
static_assert(kMaxString + 1 <= TAbLegacyOutWindow::kMaxPut);

// The code table: each code from 257 is a prefix code and a last byte.
// A freed code keeps both until it is given again, so that a chain
// through it (only damaged data has one) still ends at a byte; every
// prefix is a valid code number, so a chain never leaves the table.
//
// A partial clear costs what it frees, not the table's size: hostile data
// can ask for one every few bytes. The table counts each code's defined
// children and keeps a list of the codes that may have become leaves
// (added since, or lost their last child); a bit set of the free codes
// with a summary bit per word gives the lowest one at once.
class TCodeTable {
public:
    TCodeTable() {
        for (unsigned c = 0; c < 256; ++c)
            byte_[c] = static_cast<std::uint8_t>(c);
        for (unsigned c = kFirstCode; c < kTableSize; ++c)
            SetFree(c, true);
        candidates_.reserve(kTableSize);
        freed_.reserve(kTableSize);
    }

    bool Defined(unsigned aCode) const { return !IsFree(aCode); }

    // Writes the string of aCode backwards, ending at aEnd; returns its
    // start. A chain longer than the longest string has a loop.
    std::uint8_t* Expand(unsigned aCode, std::uint8_t* aEnd) const {
        std::uint8_t* out = aEnd;
        for (unsigned steps = 0;; ++steps) {
            if (steps == kMaxString)
                throw EAbUnzipHelperError("a Shrink code chain that loops");
            *--out = byte_[aCode];
            if (aCode < 256)
                return out;
            aCode = prefix_[aCode];
        }
    }

    // Adds aPrefix + aByte at the lowest free code, when there is one (the
    // codes from 257 below it are all taken, so that is the next free one
    // after the last code added, or the first from 257 after a clear).
    void Add(unsigned aPrefix, std::uint8_t aByte) {
        const unsigned code = LowestFree();
        if (code >= kTableSize)
            return;
        prefix_[code] = static_cast<std::uint16_t>(aPrefix);
        byte_[code] = aByte;
        SetFree(code, false);
        ++children_[aPrefix];
        candidates_.push_back(static_cast<std::uint16_t>(code));
    }

    // Frees every code that is no other code's prefix. A code whose last
    // child goes now is freed only by the next clear.
    void PartialClear() {
        freed_.clear();
        for (const std::uint16_t c : candidates_)
            if (Defined(c) && children_[c] == 0) {
                SetFree(c, true);
                freed_.push_back(c);
            }
        candidates_.clear();
        for (const std::uint16_t c : freed_)
            if (--children_[prefix_[c]] == 0 && prefix_[c] >= kFirstCode)
                candidates_.push_back(prefix_[c]);
    }

private:
    static constexpr unsigned kWords = kTableSize / 64;

    bool IsFree(unsigned aCode) const { return (free_[aCode / 64] >> (aCode % 64)) & 1; }

    void SetFree(unsigned aCode, bool aFree) {
        const std::uint64_t bit = std::uint64_t(1) << (aCode % 64);
        std::uint64_t& word = free_[aCode / 64];
        word = aFree ? word | bit : word & ~bit;
        const std::uint64_t summaryBit = std::uint64_t(1) << (aCode / 64 % 64);
        std::uint64_t& summary = summary_[aCode / 64 / 64];
        summary = word != 0 ? summary | summaryBit : summary & ~summaryBit;
    }

    unsigned LowestFree() const {
        for (unsigned s = 0; s < std::size(summary_); ++s)
            if (summary_[s] != 0) {
                const unsigned word = s * 64 + static_cast<unsigned>(std::countr_zero(summary_[s]));
                return word * 64 + static_cast<unsigned>(std::countr_zero(free_[word]));
            }
        return kTableSize;
    }

    std::array<std::uint16_t, kTableSize> prefix_{};  // always below kTableSize
    std::array<std::uint8_t, kTableSize> byte_{};
    std::array<std::uint16_t, kTableSize> children_{};  // defined codes with this prefix
    std::array<std::uint64_t, kWords> free_{};          // a bit per code
    std::array<std::uint64_t, kWords / 64> summary_{};  // a bit per word of free_ that is not 0
    std::vector<std::uint16_t> candidates_;             // codes that may be leaves
    std::vector<std::uint16_t> freed_;
};

}  // namespace

void Unshrink(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut) {
    TCodeTable table;
    std::array<std::uint8_t, kMaxString + 1> stack;
    std::uint8_t* const stackEnd = stack.data() + stack.size();
    unsigned width = kMinWidth;
    int previous = -1;
    while (aOut.Remaining() > 0) {
        const unsigned code = aReader.Read(width);
        if (code == kControl) {
            const unsigned control = aReader.Read(width);
            if (control == 1) {
                if (width == kMaxWidth)
                    throw EAbUnzipHelperError("Shrink codes wider than 13 bits");
                ++width;
            } else if (control == 2) {
                table.PartialClear();
            }
            continue;
        }
        std::uint8_t* start;
        if (table.Defined(code)) {
            start = table.Expand(code, stackEnd);
        } else {
            if (previous < 0)
                throw EAbUnzipHelperError("a Shrink stream that starts with an undefined code");
            // The previous string and its own first byte.
            start = table.Expand(static_cast<unsigned>(previous), stackEnd - 1);
            stackEnd[-1] = *start;
        }
        if (previous >= 0)
            table.Add(static_cast<unsigned>(previous), *start);
        previous = static_cast<int>(code);

        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(stackEnd - start, aOut.Remaining()));
        aOut.Room(length);
        std::memcpy(aOut.Current(), start, length);
        aOut.Advance(length);
    }
}

}  // namespace codecs
