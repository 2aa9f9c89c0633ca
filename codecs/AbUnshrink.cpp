#include "codecs/AbUnshrink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/AbUnzipHelperError.h"

namespace codecs {

namespace {

constexpr unsigned kControl = 256;
constexpr unsigned kFirstCode = 257;
constexpr unsigned kTableSize = 8192;  // codes of up to 13 bits
constexpr unsigned kMinWidth = 9, kMaxWidth = 13;
constexpr std::int16_t kFree = -1;
static_assert(kTableSize <= TAbLegacyOutWindow::kMaxPut);

// The code table: each code from 257 is a prefix code and a last byte.
class TCodeTable {
public:
    TCodeTable() {
        parent_.fill(kFree);
        for (unsigned c = 0; c < 256; ++c)
            byte_[c] = static_cast<std::uint8_t>(c);
    }

    bool Defined(unsigned aCode) const { return aCode < 256 || parent_[aCode] != kFree; }

    // Writes the string of aCode backwards into the end of aStack; returns
    // its start. A chain longer than the table has a loop.
    std::uint8_t* Expand(unsigned aCode, std::uint8_t* aStackEnd) const {
        std::uint8_t* out = aStackEnd;
        for (unsigned steps = 0;; ++steps) {
            if (steps == kTableSize)
                throw EAbUnzipHelperError("a Shrink code chain that loops");
            *--out = byte_[aCode];
            if (aCode < 256)
                return out;
            aCode = static_cast<unsigned>(parent_[aCode]);
        }
    }

    // Adds aPrefix + aByte at the lowest free code, when there is one.
    void Add(unsigned aPrefix, std::uint8_t aByte) {
        if (next_ >= kTableSize)
            return;
        parent_[next_] = static_cast<std::int16_t>(aPrefix);
        byte_[next_] = aByte;
        FindNextFree(next_ + 1);
    }

    // Frees every code that is no other code's prefix.
    void PartialClear() {
        std::array<bool, kTableSize> isPrefix{};
        for (unsigned c = kFirstCode; c < kTableSize; ++c)
            if (parent_[c] != kFree)
                isPrefix[static_cast<unsigned>(parent_[c])] = true;
        for (unsigned c = kFirstCode; c < kTableSize; ++c)
            if (!isPrefix[c])
                parent_[c] = kFree;
        FindNextFree(kFirstCode);
    }

private:
    void FindNextFree(unsigned aFrom) {
        next_ = aFrom;
        while (next_ < kTableSize && parent_[next_] != kFree)
            ++next_;
    }

    std::array<std::int16_t, kTableSize> parent_;  // kFree: the code is free (or a byte)
    std::array<std::uint8_t, kTableSize> byte_{};
    unsigned next_ = kFirstCode;
};

}  // namespace

void Unshrink(TAbLegacyBitReader& aReader, TAbLegacyOutWindow& aOut) {
    TCodeTable table;
    std::array<std::uint8_t, kTableSize + 1> stack;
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
