#include "codecs/AbLegacyBitReader.h"

#include <cstring>

#include "codecs/AbUnzipHelperError.h"

namespace codecs {

namespace {

constexpr std::size_t kBlockSize = 65536;

}  // namespace

TAbLegacyBitReader::TAbLegacyBitReader(platform::TStream& aSource)
    : source_(aSource), buffer_(new std::uint8_t[kBlockSize]) {}

void TAbLegacyBitReader::Fill() {
    // Whole bytes while they fit below bit 64: at least 57 bits afterwards.
    if (end_ - next_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, next_, 8);  // little-endian hosts only, as the CRC code assumes too
        bits_ |= word << count_;
        const unsigned taken = (63 - count_) / 8;
        next_ += taken;
        count_ += taken * 8;
        return;
    }
    while (count_ <= 56) {
        if (next_ == end_ && !Load())
            return;
        bits_ |= std::uint64_t(*next_++) << count_;
        count_ += 8;
    }
}

bool TAbLegacyBitReader::Load() {
    if (sourceEnded_)
        return false;
    const std::size_t got = source_.Read(buffer_.get(), kBlockSize);
    sourceEnded_ = got == 0;
    next_ = buffer_.get();
    end_ = next_ + got;
    return got > 0;
}

void TAbLegacyBitReader::Overrun() { throw EAbUnzipHelperError("the data ends before the item is complete"); }

}  // namespace codecs
