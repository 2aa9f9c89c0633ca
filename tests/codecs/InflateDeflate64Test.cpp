// Deflate64: distances beyond 32 KiB (symbols 30 and 31), length symbol 285
// with 16 extra bits, 32 distance codes; hand-made streams against a plain
// reference expansion, and real data from an independent Deflate64 encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Command.h"
#include "DeflateWriter.h"
#include "InflateTestSupport.h"
#include "TempDir.h"
#include "codecs/Crc32.h"

namespace {

using inflatetest::DeflateWriter;
using inflatetest::HelperWithOptions;
using inflatetest::RunInflate;

constexpr std::int32_t kDeflate = 0x0F;
constexpr std::int32_t kDeflate64 = 0x1F;
const std::string kPrefix = "Archive inflate error, possibly a corrupted compressed stream. (Internal cause: ";

std::string RandomBytes(std::size_t aCount, std::uint32_t aSeed) {
    std::mt19937 rng(aSeed);
    std::string bytes(aCount, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

// Copies aLength bytes from aDistance back, byte by byte.
void Expand(std::string& aOut, std::size_t aLength, std::size_t aDistance) {
    for (std::size_t i = 0; i < aLength; ++i)
        aOut += aOut[aOut.size() - aDistance];
}

// 286 literal/length codes (226 of 8 bits, 60 of 9) and 32 distance codes of 5 bits.
std::vector<std::uint8_t> FullLiteralLengths() {
    std::vector<std::uint8_t> lengths(286, 8);
    std::fill(lengths.begin() + 226, lengths.end(), 9);
    return lengths;
}
const std::vector<std::uint8_t> kAllDistances(32, 5);

// A stored block of history, then one coded block of matches that reach
// far back: distance symbols 31 and 30, length 285 with 16 extra bits.
// aDynamic selects a dynamic block with HDIST 32 instead of the fixed code.
struct FarMatches {
    std::string compressed;
    std::string expected;
};

FarMatches MakeFarMatches(bool aDynamic) {
    FarMatches m;
    DeflateWriter w;
    m.expected = RandomBytes(60000, 7);
    w.StoredBlock(false, m.expected);
    if (aDynamic)
        w.DynamicBlock(true, FullLiteralLengths(), kAllDistances);
    else
        w.FixedBlock(true);
    w.Literal('x');
    m.expected += 'x';
    // Length 285: 3 + 1000; distance symbol 31: 49153 + 10000.
    w.Match(285, 1000, 16, 31, 10000, 14);
    Expand(m.expected, 1003, 59153);
    // Length 285 at its longest, 65,538, from distance symbol 30: 32769 + 5.
    w.Match(285, 0xFFFF, 16, 30, 5, 14);
    Expand(m.expected, 65538, 32774);
    // Distance 65,536, the farthest there is.
    w.Match(257, 0, 0, 31, 0x3FFF, 14);
    Expand(m.expected, 3, 65536);
    w.EndOfBlock();
    m.compressed = w.Bytes();
    return m;
}

class FarMatchTest : public testing::TestWithParam<bool> {};

TEST_P(FarMatchTest, Deflate64DecodesFarDistancesAndLongLengths) {
    const FarMatches m = MakeFarMatches(GetParam());
    const auto run = RunInflate(m.compressed + "TRAILER", HelperWithOptions(kDeflate64));
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.output.size(), m.expected.size());
    EXPECT_TRUE(run.output == m.expected);
    EXPECT_EQ(run.checksum, codecs::Crc32(m.expected.data(), m.expected.size()));
    EXPECT_EQ(run.normalSize, static_cast<std::int64_t>(m.expected.size()));
    EXPECT_EQ(run.compressedSize, static_cast<std::int64_t>(m.compressed.size()));
}

INSTANTIATE_TEST_SUITE_P(FixedAndDynamic, FarMatchTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Dynamic" : "Fixed"; });

TEST(InflateDeflate64Test, DeflateRejectsThirtyTwoDistanceCodes) {
    const auto run = RunInflate(MakeFarMatches(true).compressed, HelperWithOptions(kDeflate));
    EXPECT_EQ(run.error,
              kPrefix + "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock])");
}

// The fixed code has distance symbols 30 and 31 too; only Deflate64 gives them a meaning.
class FixedDistanceSymbolTest : public testing::TestWithParam<unsigned> {};

TEST_P(FixedDistanceSymbolTest, IsADeflate64Distance) {
    DeflateWriter w;
    w.StoredBlock(false, RandomBytes(65535, 3));
    w.FixedBlock(true);
    w.Match(258, 0, 0, GetParam(), 0, 14);
    w.EndOfBlock();
    EXPECT_EQ(RunInflate(w.Bytes(), HelperWithOptions(kDeflate)).error,
              kPrefix + "decoded an invalid distance symbol: greater than 29 [DecodeData])");
    const auto run = RunInflate(w.Bytes(), HelperWithOptions(kDeflate64));
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.output.size(), 65535u + 4);
}

INSTANTIATE_TEST_SUITE_P(Symbols30And31, FixedDistanceSymbolTest, testing::Values(30u, 31u));

// Reads the first item's compressed data out of a zip file made by 7zz.
std::string FirstItemData(const std::string& aZip, std::uint16_t& aMethod, std::uint32_t& aCrc) {
    auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(aZip[at]) | std::uint8_t(aZip[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    if (aZip.size() < 30 || u32(0) != 0x04034b50)
        return {};
    aMethod = u16(8);
    aCrc = u32(14);
    const std::size_t start = 30 + u16(26) + u16(28);
    return aZip.substr(start, u32(18));
}

TEST(InflateDeflate64Test, DecodesAnIndependentEncodersOutput) {
    if (testsupport::RunCommand("command -v 7zz").exitCode != 0)
        GTEST_SKIP() << "7zz is not installed";
    // Blocks of random bytes that come back 33 to 65 KiB later, text, and
    // long runs: far distances and long matches in realistic streams.
    std::string data;
    for (std::uint32_t i = 0; i < 24; ++i) {
        const std::string block = RandomBytes(20000, i);
        data += block + inflatetest::MixedData(13000 + i * 1500, i) + block;
        data += std::string(70000 + i, static_cast<char>('a' + i));
    }
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in.bin", data);
    const auto made = testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.str()) +
                                              " && 7zz a -tzip -mm=Deflate64 -mx=9 out.zip in.bin");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    const std::string compressed = FirstItemData(testsupport::ReadFile(dir / "out.zip"), method, crc);
    ASSERT_EQ(method, 9);

    const auto run = RunInflate(compressed + "next item", HelperWithOptions(kDeflate64));
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.output.size(), data.size());
    EXPECT_TRUE(run.output == data);
    EXPECT_EQ(run.checksum, crc);
    EXPECT_EQ(run.compressedSize, static_cast<std::int64_t>(compressed.size()));
    EXPECT_EQ(run.sourcePosition, static_cast<std::int64_t>(compressed.size()));

    // The same stream read as plain Deflate goes wrong somewhere: it must
    // fail or at least not pass for the original.
    const auto wrong = RunInflate(compressed, HelperWithOptions(kDeflate));
    EXPECT_TRUE(!wrong.error.empty() || wrong.output != data);
}

}  // namespace
