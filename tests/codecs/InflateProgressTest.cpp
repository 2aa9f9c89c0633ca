// Progress reports, aborts from the progress handler, and the part size.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DeflateWriter.h"
#include "InflateTestSupport.h"
#include "codecs/Crc32.h"

namespace {

using inflatetest::MixedData;
using inflatetest::RunInflate;
using inflatetest::ZlibDeflate;

// True when aPart is empty or matches the leading aPart.size() bytes of aWhole; the tests use it
// to check that a decode stopped early wrote only correct leading output.
bool IsPrefix(const std::string& aPart, const std::string& aWhole) {
    return aPart.size() <= aWhole.size() && aWhole.compare(0, aPart.size(), aPart) == 0;
}

class InflateProgressTest : public testing::Test {
protected:
    // A fresh fixture object is built for each test, so every test compresses the same 1,500,000
    // bytes (seed 11) again at level 6.
    const std::string data_ = MixedData(1500000, 11);
    const std::string compressed_ = ZlibDeflate(data_, 6);
};

TEST_F(InflateProgressTest, ReportsRisingPercentagesOfTheSourceUpToAll) {
    std::vector<std::int32_t> reports;
    codecs::TAbDeflateHelper helper;
    helper.SetStreamSize(-1);  // the source's size
    helper.SetOnProgressStep([&](std::int32_t aPercent) { reports.push_back(aPercent); });
    // The 7-byte "trailer" makes the source longer than the deflate data, so percentages are taken
    // against compressed_.size() + 7.
    const auto run = RunInflate(compressed_ + "trailer", helper);
    ASSERT_EQ(run.error, "");
    // The source is read in 16384-byte pieces, and at least one report is expected for each full
    // piece of compressed data.
    ASSERT_GE(reports.size(), compressed_.size() / 16384);
    // The first report comes after one 16384-byte read, rounded as the formula shows with
    // compressed_.size() / 2 added before the division.
    EXPECT_EQ(reports.front(), std::int32_t((16384 * 100 + compressed_.size() / 2) / (compressed_.size() + 7)));
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1], reports[i]);
    EXPECT_EQ(reports.back(), 100);
    // The caller's options are not changed.
    EXPECT_EQ(helper.StreamSize(), -1);
}

// Without any SetStreamSize call, the handler must never be called, although decoding still
// succeeds.
TEST_F(InflateProgressTest, ReportsNothingWithoutAStreamSize) {
    int reports = 0;
    codecs::TAbDeflateHelper helper;
    helper.SetOnProgressStep([&](std::int32_t) { ++reports; });
    EXPECT_EQ(RunInflate(compressed_, helper).error, "");
    EXPECT_EQ(reports, 0);
}

// EAbAbortProgress thrown on the third report ends Inflate without an error and with checksum 0.
// Everything decoded up to then is already written, and NormalSize and CompressedSize describe
// only that part.
TEST_F(InflateProgressTest, AbortEndsQuietlyWithTheDecodedPartWritten) {
    int reports = 0;
    codecs::TAbDeflateHelper helper;
    helper.SetStreamSize(static_cast<std::int64_t>(compressed_.size()));
    helper.SetOnProgressStep([&](std::int32_t) {
        if (++reports == 3)
            throw codecs::EAbAbortProgress();
    });
    const auto run = RunInflate(compressed_, helper);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.checksum, 0u);
    EXPECT_EQ(reports, 3);
    EXPECT_GT(run.output.size(), 0u);
    EXPECT_LT(run.output.size(), data_.size());
    EXPECT_TRUE(IsPrefix(run.output, data_));
    EXPECT_EQ(run.normalSize, static_cast<std::int64_t>(run.output.size()));
    EXPECT_GT(run.compressedSize, 0);
    EXPECT_LT(run.compressedSize, static_cast<std::int64_t>(compressed_.size()));
}

// Any exception other than EAbAbortProgress leaves Inflate unchanged, but bytes decoded before the
// second report are already in dest.
TEST_F(InflateProgressTest, OtherFailuresOfTheHandlerPassThroughAfterTheOutput) {
    int reports = 0;
    codecs::TAbDeflateHelper helper;
    helper.SetStreamSize(static_cast<std::int64_t>(compressed_.size()));
    helper.SetOnProgressStep([&](std::int32_t) {
        if (++reports == 2)
            throw std::logic_error("handler failed");
    });
    platform::TMemoryStream source(compressed_);
    platform::TMemoryStream dest;
    EXPECT_THROW(codecs::Inflate(source, dest, &helper), std::logic_error);
    EXPECT_GT(dest.Size(), 0);
    EXPECT_TRUE(IsPrefix(std::string(dest.Bytes()), data_));
}

struct PartCase {
    const char* name;
    std::int64_t partSize;
    int level;               // 0: stored blocks
    std::int32_t options;
    // 258 is the longest Deflate match, so a match that starts just below the part size can carry
    // the output that far. Stored blocks stop exactly at the part size.
    std::size_t overshoot;   // how far past the part size the output may go
};

std::ostream& operator<<(std::ostream& os, const PartCase& c) { return os << c.name; }

const PartCase kPartCases[] = {
    {"Trial512", 512, 6, 0x0F, 258},
    {"Stored512", 512, 0, 0x0F, 0},
    {"OneByte", 1, 6, 0x0F, 258},
    {"BeyondTheWindow", 100000, 6, 0x0F, 258},
    {"StoredBeyondTheWindow", 100000, 0, 0x0F, 0},
    {"TestOnly", 5000, 6, 0x4000000F, 258},
};

class InflatePartSizeTest : public testing::TestWithParam<PartCase> {};

// Reaching the part size stops decoding and returns checksum 0. NormalSize lands between partSize
// and partSize + overshoot.
TEST_P(InflatePartSizeTest, StopsOnceThePartExists) {
    const PartCase& c = GetParam();
    const std::string data = MixedData(400000, 5);
    codecs::TAbDeflateHelper helper = inflatetest::HelperWithOptions(c.options);
    helper.SetPartialSize(c.partSize);
    const auto run = RunInflate(ZlibDeflate(data, c.level), helper);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.checksum, 0u);
    EXPECT_GE(run.normalSize, c.partSize);
    EXPECT_LE(run.normalSize, c.partSize + static_cast<std::int64_t>(c.overshoot));
    if (c.options & 0x40000000) {
        EXPECT_EQ(run.output, "");
    } else {
        EXPECT_EQ(run.normalSize, static_cast<std::int64_t>(run.output.size()));
        EXPECT_TRUE(IsPrefix(run.output, data));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, InflatePartSizeTest, testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A single Deflate64 match may carry the output far past the part size.
TEST(InflatePartSizeTest, Deflate64MatchMayOvershoot) {
    inflatetest::DeflateWriter w;
    const std::string history = MixedData(60000, 8);
    w.StoredBlock(false, history);
    w.FixedBlock(true);
    w.Match(285, 0xFFFF, 16, 0, 0, 0);  // 65,538 times the last byte
    w.EndOfBlock();
    codecs::TAbDeflateHelper helper = inflatetest::HelperWithOptions(0x1F);
    helper.SetPartialSize(70000);
    const auto run = RunInflate(w.Bytes(), helper);
    EXPECT_EQ(run.checksum, 0u);
    EXPECT_TRUE(run.output == history + std::string(65538, history.back()));
}

TEST(InflatePartSizeTest, APartBeyondTheDataDecodesItAll) {
    const std::string data = MixedData(50000, 6);
    codecs::TAbDeflateHelper helper;
    helper.SetPartialSize(50000);
    const auto run = RunInflate(ZlibDeflate(data, 6), helper);
    // Reaching the part size with the very last byte still counts as a stop.
    EXPECT_EQ(run.checksum, 0u);
    EXPECT_TRUE(run.output == data);
    // One byte beyond the data is never reached, so the full CRC-32 comes back instead of 0.
    helper.SetPartialSize(50001);
    EXPECT_EQ(RunInflate(ZlibDeflate(data, 6), helper).checksum, codecs::Crc32(data.data(), data.size()));
}

}  // namespace
