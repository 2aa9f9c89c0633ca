// The gzip member wrapper that both the container and the content coding
// read: every refusal is told apart, and nothing is trusted.
#include <gtest/gtest.h>

#include <string>

#include "codecs/GzipMember.h"
#include "platform/MemoryStream.h"

namespace {

using codecs::TGzipHeaderStatus;

// Builds the bytes from ints, each cut to a char so values up to 0xFF fit; zero values stay in the
// string as bytes, which a string literal would end on.
std::string Bytes(std::initializer_list<int> aBytes) {
    std::string bytes;
    for (int b : aBytes)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

// Magic, Deflate, the given flags, a time of 0x01020304, XFL 2, OS 3.
std::string Fixed(int aFlags) { return Bytes({0x1F, 0x8B, 8, aFlags, 4, 3, 2, 1, 2, 3}); }

// One row of the header table: Name becomes the test's name, Bytes the header under test and
// Status the result expected from it.
struct THeaderCase {
    const char* Name;
    std::string Bytes;
    TGzipHeaderStatus Status;
};

class GzipHeaderTest : public testing::TestWithParam<THeaderCase> {};

// "DATA" follows every header so that an accepted header can be shown to leave the stream exactly
// at the first byte after it; refused headers get no position check.
TEST_P(GzipHeaderTest, IsReadOrRefusedForItsReason) {
    platform::TMemoryStream stream(GetParam().Bytes + "DATA");
    codecs::TGzipMemberHeader header;
    EXPECT_EQ(codecs::ReadGzipMemberHeader(stream, header), GetParam().Status);
    if (GetParam().Status == TGzipHeaderStatus::Ok) {
        char next[4];
        ASSERT_EQ(stream.Read(next, 4), 4u);
        EXPECT_EQ(std::string(next, 4), "DATA") << "the stream stops at the first data byte";
    }
}

// One byte over the limit, so the name and comment cases fail by the smallest margin.
const std::string kLongName(codecs::kMaxGzipHeaderText + 1, 'n');

// Flags 0x1F set every defined gzip flag, so the extra field (length 3, little-endian), the name,
// the comment and a two-byte header CRC all follow; an extra length of 0xFFFF runs past the four
// bytes that remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, GzipHeaderTest,
    testing::Values(
        THeaderCase{"Plain", Fixed(0), TGzipHeaderStatus::Ok},
        THeaderCase{"AllFields", Fixed(0x1F) + Bytes({3, 0, 'x', 'y', 'z'}) + "name" + '\0' + "note" + '\0' + "cc",
                    TGzipHeaderStatus::Ok},
        THeaderCase{"Empty", "", TGzipHeaderStatus::NotGzip},
        THeaderCase{"OneMagicByte", Bytes({0x1F}), TGzipHeaderStatus::NotGzip},
        THeaderCase{"WrongMagic", Bytes({0x1F, 0x8C, 8, 0, 0, 0, 0, 0, 0, 3}), TGzipHeaderStatus::NotGzip},
        THeaderCase{"StoredMethod", Bytes({0x1F, 0x8B, 0, 0, 0, 0, 0, 0, 0, 3}), TGzipHeaderStatus::UnsupportedMethod},
        THeaderCase{"Encrypted", Fixed(0x20), TGzipHeaderStatus::ReservedFlags},
        THeaderCase{"ReservedFlag", Fixed(0x80), TGzipHeaderStatus::ReservedFlags},
        THeaderCase{"CutInFixedPart", Bytes({0x1F, 0x8B, 8, 0}), TGzipHeaderStatus::Truncated},
        THeaderCase{"ExtraLongerThanData", Fixed(0x04) + Bytes({0xFF, 0xFF}), TGzipHeaderStatus::Truncated},
        THeaderCase{"NameLongerThanAllowed", Fixed(0x08) + kLongName + '\0', TGzipHeaderStatus::TooLong},
        THeaderCase{"CommentLongerThanAllowed", Fixed(0x10) + kLongName + '\0', TGzipHeaderStatus::TooLong}),
    [](const auto& info) { return info.param.Name; });

// Flags 0x0C ask for an extra field and a name but no comment, so FileComment stays empty; the
// time bytes 4, 3, 2, 1 read little-endian give 0x01020304.
TEST(GzipHeader, KeepsEveryField) {
    platform::TMemoryStream stream(Fixed(0x0C) + Bytes({2, 0, 'a', 'b'}) + "dir/file.txt" + '\0');
    codecs::TGzipMemberHeader header;
    ASSERT_EQ(codecs::ReadGzipMemberHeader(stream, header), TGzipHeaderStatus::Ok);
    EXPECT_EQ(header.ModTime, 0x01020304u);
    EXPECT_EQ(header.ExtraFlags, 2);
    EXPECT_EQ(header.OS, 3);
    EXPECT_EQ(header.ExtraField, "ab");
    EXPECT_EQ(header.RawFileName, "dir/file.txt");
    EXPECT_EQ(header.FileComment, "");
}

// The trailer holds the CRC 0x12345678 and the size 5, both little-endian; a size of 2^32 + 5
// still matches because only its low 32 bits are kept.
TEST(GzipTrailer, ChecksCrcThenSizeModulo4GiB) {
    const std::string trailer = Bytes({0x78, 0x56, 0x34, 0x12, 5, 0, 0, 0});
    struct {
        std::uint32_t Crc;
        std::int64_t Size;
        codecs::TGzipTrailerStatus Status;
    } const cases[] = {
        {0x12345678, 5, codecs::TGzipTrailerStatus::Ok},
        {0x12345678, (std::int64_t{1} << 32) + 5, codecs::TGzipTrailerStatus::Ok},
        {0x12345679, 5, codecs::TGzipTrailerStatus::BadCrc},
        {0x12345678, 6, codecs::TGzipTrailerStatus::BadSize},
    };
    for (const auto& c : cases) {
        platform::TMemoryStream stream(trailer);
        std::uint32_t declared = 0;
        EXPECT_EQ(codecs::CheckGzipTrailer(stream, c.Crc, c.Size, &declared), c.Status) << c.Size;
        // The declared size is written back for failing cases too.
        EXPECT_EQ(declared, 5u);
    }
    // Seven of the eight trailer bytes.
    platform::TMemoryStream shortStream(trailer.substr(0, 7));
    EXPECT_EQ(codecs::CheckGzipTrailer(shortStream, 0x12345678, 5), codecs::TGzipTrailerStatus::Truncated);
}

}  // namespace
