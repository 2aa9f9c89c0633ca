#include "codecs/AbUnshrink.h"

#include <algorithm>
#include <array>
#include <cstring>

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
class TCodeTable {
public:
    TCodeTable() {
        prefix_.fill(0);
        free_.fill(true);
        for (unsigned c = 0; c < 256; ++c) {
            byte_[c] = static_cast<std::uint8_t>(c);
            free_[c] = false;
        }
        free_[kControl] = false;
    }

    bool Defined(unsigned aCode) const { return !free_[aCode]; }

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

    // Adds aPrefix + aByte at the lowest free code, when there is one.
    void Add(unsigned aPrefix, std::uint8_t aByte) {
        if (next_ >= kTableSize)
            return;
        prefix_[next_] = static_cast<std::uint16_t>(aPrefix);
        byte_[next_] = aByte;
        free_[next_] = false;
        FindNextFree(next_ + 1);
    }

    // Frees every code that is no other code's prefix.
    void PartialClear() {
        std::array<bool, kTableSize> isPrefix{};
        for (unsigned c = kFirstCode; c < kTableSize; ++c)
            if (!free_[c])
                isPrefix[prefix_[c]] = true;
        for (unsigned c = kFirstCode; c < kTableSize; ++c)
            if (!isPrefix[c])
                free_[c] = true;
        FindNextFree(kFirstCode);
    }

private:
    void FindNextFree(unsigned aFrom) {
        next_ = aFrom;
        while (next_ < kTableSize && !free_[next_])
            ++next_;
    }

    std::array<std::uint16_t, kTableSize> prefix_;  // always below kTableSize
    std::array<std::uint8_t, kTableSize> byte_{};
    std::array<bool, kTableSize> free_;
    unsigned next_ = kFirstCode;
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
