// Hand-made raw deflate streams with known results: damaged headers, codes
// and distances must fail with their cause, the small valid ones must give
// exactly their bytes.
#include <gtest/gtest.h>

#include <string>

#include "InflateTestSupport.h"
#include "codecs/Crc32.h"

namespace {

using inflatetest::FromHex;
using inflatetest::RunInflate;

const std::string kPrefix = "Archive inflate error, possibly a corrupted compressed stream. (Internal cause: ";

struct KnownAnswer {
    const char* hex;
    bool deflate64;
    std::string output;  // expected bytes on success
    const char* cause;   // expected cause text, nullptr for success
};

std::ostream& operator<<(std::ostream& os, const KnownAnswer& c) {
    return os << c.hex << (c.deflate64 ? " (Deflate64)" : "");
}

const KnownAnswer kCases[] = {
    {"00 00 00 00 00", false, "",
     "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"},
    {"06", false, "", "starting new block, but invalid block type [Inflate]"},
    {"fc 00 00", false, "", "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"},
    // The code-length code has no codes at all.
    {"04 00 fe ff", false, "", "code-length code is over-subscribed or incomplete [InflateDynamicBlock]"},
    // Code-length symbol 16 with no previous length to repeat.
    {"04 00 24 49 00", false, "", "repeat of the previous code length, but there is none {ReadLitDistCodeLengths}"},
    // Two runs of 138 zero lengths where 258 lengths are expected.
    {"04 00 24 e9 ff ff", false, "", "code length repeat runs past the last code {ReadLitDistCodeLengths}"},
    // Every length zero: no end-of-block symbol.
    {"04 00 24 e9 ff 6d", false, "", "literal/length code has no end-of-block symbol [InflateDynamicBlock]"},
    {"02 7e ff ff", false, "", "decoded an invalid distance symbol: greater than 29 [DecodeData]"},
    {"0c c0 81 00 00 00 00 00 90 ff 6b 04 00", false, "",
     "distance reaches back before the first byte of output [DecodeData]"},
    // The end-of-block code would lie in the padding after the last byte.
    {"03", false, "", "no more compressed data in stream [TAbDfInBitStream.DiscardBits]"},
    {"4b 04", false, "a", "no more compressed data in stream [TAbDfInBitStream.DiscardBits]"},
    {"", false, "", "no more compressed data in stream [TAbDfInBitStream.ReadBit]"},
    {"01 05 00 fa ff 41 42", false, "AB", "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]"},
    // Length 285 with 16 extra bits is Deflate64 only; in Deflate its place
    // is taken by distance symbol 31.
    {"4b 1c fd ff 07 00", false, "a", "decoded an invalid distance symbol: greater than 29 [DecodeData]"},

    {"03 00", false, "", nullptr},
    {"01 00 00 ff ff", false, "", nullptr},  // a final stored block of length 0
    {"01 01 00 fe ff 00", false, std::string(1, '\0'), nullptr},
    {"ab 1a 05 00", false, std::string(259, 'z'), nullptr},
    {"4b 1c fd ff 07 00", true, std::string(65539, 'a'), nullptr},
};

class InflateKnownAnswerTest : public testing::TestWithParam<KnownAnswer> {};

TEST_P(InflateKnownAnswerTest, GivesTheKnownResult) {
    const KnownAnswer& c = GetParam();
    const std::string compressed = FromHex(c.hex);
    const auto run = RunInflate(compressed, inflatetest::HelperWithOptions(c.deflate64 ? 0x1F : 0x0F));
    if (c.cause) {
        EXPECT_EQ(run.error, kPrefix + c.cause + ")");
        // What was decoded before the fault still reached the destination.
        EXPECT_EQ(run.output, c.output);
        return;
    }
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.checksum, codecs::Crc32(c.output.data(), c.output.size()));
    EXPECT_EQ(run.normalSize, static_cast<std::int64_t>(c.output.size()));
    EXPECT_EQ(run.compressedSize, static_cast<std::int64_t>(compressed.size()));
    EXPECT_EQ(run.sourcePosition, static_cast<std::int64_t>(compressed.size()));
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateKnownAnswerTest, testing::ValuesIn(kCases));

}  // namespace
