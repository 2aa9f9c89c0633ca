// Data compressed by zlib at several levels and strategies must come back
// unchanged, with the right checksums and sizes, and the source must stand
// just after the compressed data.
#include <gtest/gtest.h>

#include <string>

#include "InflateTestSupport.h"
#include "TempDir.h"
#include "codecs/Adler32.h"
#include "codecs/Crc32.h"
#include "platform/FileStream.h"

namespace {

using inflatetest::HelperWithOptions;
using inflatetest::MixedData;
using inflatetest::RunInflate;
using inflatetest::ZlibDeflate;

const std::string kTrailer = "\x1f\x8b trailing bytes that are no compressed data";

struct RoundTrip {
    const char* name;
    std::size_t size;
    int level;
    int strategy;
    int memLevel;  // smaller values make zlib emit smaller blocks
};

std::ostream& operator<<(std::ostream& os, const RoundTrip& c) { return os << c.name; }

const RoundTrip kCases[] = {
    {"Empty", 0, 6, Z_DEFAULT_STRATEGY, 8},
    {"OneByte", 1, 6, Z_DEFAULT_STRATEGY, 8},
    {"StoredSmall", 1000, 0, Z_DEFAULT_STRATEGY, 8},
    {"StoredLarge", 300000, 0, Z_DEFAULT_STRATEGY, 8},
    {"FastestLevel", 200000, 1, Z_DEFAULT_STRATEGY, 8},
    {"DefaultLevel", 200000, 6, Z_DEFAULT_STRATEGY, 8},
    {"BestLevel", 200000, 9, Z_DEFAULT_STRATEGY, 9},
    {"Filtered", 200000, 6, Z_FILTERED, 8},
    {"HuffmanOnly", 200000, 6, Z_HUFFMAN_ONLY, 8},
    {"Rle", 200000, 6, Z_RLE, 8},
    {"FixedCodes", 200000, 6, Z_FIXED, 8},
    {"ManySmallBlocks", 200000, 6, Z_DEFAULT_STRATEGY, 1},
    // Several megabytes: many slides of the window and refills of the reader.
    {"Large", 6000000, 6, Z_DEFAULT_STRATEGY, 8},
    {"LargeFixed", 3000000, 9, Z_FIXED, 8},
};

class InflateRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(InflateRoundTripTest, RestoresTheDataWithChecksumsAndSizes) {
    const RoundTrip& c = GetParam();
    const std::string data = MixedData(c.size, static_cast<std::uint32_t>(c.size));
    const std::string compressed = ZlibDeflate(data, c.level, c.strategy, c.memLevel);
    const std::int64_t compressedSize = static_cast<std::int64_t>(compressed.size());

    const auto run = RunInflate(compressed + kTrailer);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.output.size(), data.size());
    EXPECT_TRUE(run.output == data);
    EXPECT_EQ(run.checksum, codecs::Crc32(data.data(), data.size()));
    EXPECT_EQ(run.normalSize, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(run.compressedSize, compressedSize);
    EXPECT_EQ(run.sourcePosition, compressedSize);

    const auto adler = RunInflate(compressed, HelperWithOptions(0x2F));
    EXPECT_EQ(adler.checksum, codecs::Adler32(data.data(), data.size()));

    // Test only: nothing written, the same checksum and sizes.
    const auto test = RunInflate(compressed + kTrailer, HelperWithOptions(0x4000000F));
    EXPECT_EQ(test.output, "");
    EXPECT_EQ(test.checksum, run.checksum);
    EXPECT_EQ(test.normalSize, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(test.compressedSize, compressedSize);
}

INSTANTIATE_TEST_SUITE_P(Zlib, InflateRoundTripTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sizes and positions are relative to where the streams stood at the call.
TEST(InflateStreamsTest, WorksFromTheCurrentPositionsOfFiles) {
    const std::string data = MixedData(500000, 1);
    const std::string compressed = ZlibDeflate(data, 6);
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in", "HEADER" + compressed + kTrailer);
    platform::TFileStream source(dir / "in", platform::TFileMode::fmOpenRead);
    platform::TFileStream dest(dir / "out", platform::TFileMode::fmCreate);
    source.SetPosition(6);
    dest.WriteBuffer("prefix", 6);

    codecs::TAbDeflateHelper helper;
    const std::uint32_t crc = codecs::Inflate(source, dest, &helper);
    EXPECT_EQ(crc, codecs::Crc32(data.data(), data.size()));
    EXPECT_EQ(helper.CompressedSize(), static_cast<std::int64_t>(compressed.size()));
    EXPECT_EQ(helper.NormalSize(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(source.Position(), static_cast<std::int64_t>(6 + compressed.size()));
    EXPECT_TRUE(testsupport::ReadFile(dir / "out") == "prefix" + data);
}

// Without an options object the defaults apply: Deflate, CRC-32.
TEST(InflateStreamsTest, WorksWithoutOptions) {
    const std::string data = MixedData(70000, 2);
    platform::TMemoryStream source(ZlibDeflate(data, 9));
    platform::TMemoryStream dest;
    EXPECT_EQ(codecs::Inflate(source, dest, nullptr), codecs::Crc32(data.data(), data.size()));
    EXPECT_TRUE(dest.Bytes() == data);
}

// A memory stream that fails once aLimit bytes have passed through it.
class FailingStream : public platform::TMemoryStream {
public:
    FailingStream(std::string_view aBytes, std::size_t aLimit) : TMemoryStream(aBytes), left_(aLimit) {}
    std::size_t Read(void* aBuffer, std::size_t aCount) override {
        return TMemoryStream::Read(aBuffer, Take(aCount, [] { throw platform::EReadError("disk gone"); }));
    }
    std::size_t Write(const void* aBuffer, std::size_t aCount) override {
        return TMemoryStream::Write(aBuffer, Take(aCount, [] {}));  // a short write
    }

private:
    template <typename OnFailure>
    std::size_t Take(std::size_t aCount, OnFailure aOnFailure) {
        if (aCount > left_) {
            aOnFailure();
            aCount = left_;
        }
        left_ -= aCount;
        return aCount;
    }
    std::size_t left_;
};

// Failures of the streams are no inflate errors: they reach the caller as they are.
TEST(InflateStreamsTest, StreamFailuresPassThroughUnchanged) {
    const std::string data = MixedData(300000, 4);
    const std::string compressed = ZlibDeflate(data, 6);
    {
        FailingStream source(compressed, 40000);
        platform::TMemoryStream dest;
        EXPECT_THROW(codecs::Inflate(source, dest, nullptr), platform::EReadError);
        // What was decoded from the bytes that came is written.
        EXPECT_GT(dest.Size(), 0);
        EXPECT_EQ(data.compare(0, dest.Bytes().size(), dest.Bytes()), 0);
    }
    platform::TMemoryStream source(compressed);
    FailingStream dest("", 100000);
    EXPECT_THROW(codecs::Inflate(source, dest, nullptr), platform::EWriteError);
}

// A stream cut short anywhere fails, and what reached the destination is
// exactly what zlib could decode from the same bytes.
TEST(InflateTruncationTest, FailsAndKeepsWhatWasDecoded) {
    const std::string data = MixedData(300000, 3);
    for (int level : {0, 1, 9}) {
        const std::string compressed = ZlibDeflate(data, level);
        for (std::size_t keep : {std::size_t(0), std::size_t(1), compressed.size() / 3, compressed.size() - 1}) {
            const std::string cut = compressed.substr(0, keep);
            const auto run = RunInflate(cut);
            const auto zlib = inflatetest::ZlibInflate(cut);
            EXPECT_FALSE(zlib.complete);
            EXPECT_NE(run.error.find("no more compressed data in stream"), std::string::npos)
                << "level " << level << ", " << keep << " bytes: " << run.error;
            EXPECT_TRUE(run.output == zlib.output) << "level " << level << ", " << keep << " bytes: "
                                                   << run.output.size() << " vs " << zlib.output.size();
        }
    }
}

}  // namespace
