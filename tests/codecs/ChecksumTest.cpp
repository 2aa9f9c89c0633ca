// CRC-32 and Adler-32 against their check values and against zlib, for
// every length and alignment the word-wise and folding loops treat
// differently, and carried across pieces.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "InflateTestSupport.h"
#include "codecs/Adler32.h"
#include "codecs/Crc32.h"

namespace {

TEST(ChecksumTest, CheckValues) {
    const std::string check = "123456789";
    EXPECT_EQ(codecs::Crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(codecs::Adler32(check.data(), check.size()), 0x091E01DEu);
    EXPECT_EQ(codecs::Crc32("", 0), 0u);
    EXPECT_EQ(codecs::Adler32("", 0), 1u);
}

TEST(ChecksumTest, AgreeWithZlibAtEveryLengthAndAlignment) {
    // All 0xFF bytes push Adler-32's sums to their largest before each modulo.
    const std::string data = inflatetest::MixedData(20000, 9) + std::string(20000, '\xff');
    for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 127, 128, 129, 143, 144, 200, 511, 512, 527, 655, 1024,
                                   5552, 5553, 11104, 39000}) {
            const auto* p = reinterpret_cast<const Bytef*>(data.data() + offset);
            const auto n = static_cast<uInt>(length);
            ASSERT_EQ(codecs::Crc32(p, length), crc32(0, p, n)) << offset << "+" << length;
            ASSERT_EQ(codecs::Adler32(p, length), adler32(1, p, n)) << offset << "+" << length;
        }
    }
}

TEST(ChecksumTest, CarryAcrossPieces) {
    const std::string data = inflatetest::MixedData(100000, 10);
    std::uint32_t crc = codecs::kCrc32Initial;
    std::uint32_t adler = codecs::kAdler32Initial;
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 9973) {
        const std::size_t n = std::min(piece, data.size() - at);
        crc = codecs::UpdateCrc32(crc, data.data() + at, n);
        adler = codecs::UpdateAdler32(adler, data.data() + at, n);
    }
    EXPECT_EQ(~crc, codecs::Crc32(data.data(), data.size()));
    EXPECT_EQ(adler, codecs::Adler32(data.data(), data.size()));
}

}  // namespace
