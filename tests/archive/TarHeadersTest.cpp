// The tar header fields, pax records and the virtual memory stream that
// holds an unpacked tar.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TempDir.h"
#include "archive/AbExceptions.h"
#include "archive/AbTarHeaders.h"
#include "archive/AbVirtualMemoryStream.h"

namespace {

using namespace archive;

TEST(TarHeaders, NumberFields) {
    const struct {
        std::string field;
        bool valid;
        std::int64_t value;
    } cases[] = {
        {"00000001750\0", true, 01750},
        {"     1750 \0\0", true, 01750},  // blanks around, as old writers pad
        {std::string(12, '\0'), true, 0},
        {"           \0", true, 0},
        {"0000000175x\0", false, 0},       // garbage after the digits
        {"0000000-175\0", false, 0},
        {"77777777777777777777777", false, 0},  // more than 63 bits
        {std::string("\x80\0\0\0\0\0\0\x02\x40\0\0\0", 12), true, 9LL << 30},  // base-256
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 12), true, -2},
        {std::string("\x80\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(TarNumberField(c.field, value), c.valid) << c.field;
        if (c.valid)
            EXPECT_EQ(value, c.value) << c.field;
    }
}

TEST(TarHeaders, ChecksumTakesUnsignedAndSignedSums) {
    std::string block(512, '\0');
    block.replace(0, 5, "\xE9t\xE9.x");  // bytes above 127 make the two sums differ
    block.replace(148, 8, "        ");
    int unsignedSum = 0, signedSum = 0;
    for (const char c : block) {
        unsignedSum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    char text[9];
    for (const int sum : {unsignedSum, signedSum}) {
        std::snprintf(text, sizeof text, "%06o", sum);
        block.replace(148, 8, std::string(text) + '\0' + ' ');
        EXPECT_TRUE(TarChecksumPasses(block)) << sum;
    }
    block[3] = 'y';
    EXPECT_FALSE(TarChecksumPasses(block));
}

// Each record is "length keyword=value\n", where the length counts the whole record including its
// own digits: "13 size=4096\n" is 13 bytes. The value keeps its blanks, the fractional mtime is
// cut to whole seconds, and the zero bytes after the last record are accepted.
TEST(TarHeaders, PaxRecords) {
    TAbPaxValues values;
    EXPECT_TRUE(ParsePaxRecords("30 mtime=1700000000.123456789\n18 path=a/b/c.txt\n13 size=4096\n"
                                "18 linkpath=x y z\n" + std::string(20, '\0'),
                                values));
    EXPECT_EQ(values.path, "a/b/c.txt");
    EXPECT_EQ(values.linkPath, "x y z");
    EXPECT_EQ(values.size, 4096);
    EXPECT_EQ(values.mtime, 1700000000);
    EXPECT_FALSE(values.sparse);
    // The same values are reused, so a GNU.sparse record only turns on sparse here.
    EXPECT_TRUE(ParsePaxRecords("22 GNU.sparse.major=1\n", values));
    EXPECT_TRUE(values.sparse);
    // In order, these are: no closing newline, a length past the end, a zero length, a length that
    // is not a number, a record without '=', and a negative size.
    for (const char* bad : {"20 path=a/b/c.txt", "99 path=x\n", "0 path=x\n", "x path=y\n", "9 pathx\n",
                            "11 size=-1\n"}) {
        TAbPaxValues ignored;
        EXPECT_FALSE(ParsePaxRecords(bad, ignored)) << bad;
    }
}

// Random writes and reads across the memory share and the swap file give
// back what was written; the swap file never shows in its folder.
TEST(VirtualMemoryStream, MemoryAndSwapFileHoldTheSameBytes) {
    // Memory is capped at 10000 bytes while writes reach up to 63000, so the swap file must take
    // part; model mirrors every write.
    testsupport::TempDir swap;
    TAbVirtualMemoryStream stream;
    stream.SetSwapFileDir(swap.str());
    stream.SetMaxMemToUse(10000);
    std::string model;
    std::mt19937 random(3);
    for (int i = 0; i < 300; ++i) {
        const std::size_t at = random() % 60000, length = random() % 3000;
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        if (model.size() < at + length)
            model.resize(at + length, '\0');  // a gap reads as zero bytes
        model.replace(at, length, bytes);
        stream.SetPosition(static_cast<std::int64_t>(at));
        stream.WriteBuffer(bytes.data(), bytes.size());
    }
    // The swap file exists yet leaves no entry in its folder.
    EXPECT_TRUE(stream.HasSwapFile());
    EXPECT_TRUE(std::filesystem::is_empty(swap.path()));
    ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(model.size()));
    for (int i = 0; i < 300; ++i) {
        // Reads may start up to 100 bytes past the end, where Read returns nothing and the
        // expected text is empty.
        const std::size_t at = random() % (model.size() + 100), length = random() % 5000;
        std::string bytes(length, '\0');
        stream.SetPosition(static_cast<std::int64_t>(at));
        // Read returns how many bytes it read, so the buffer is cut to that before comparing.
        bytes.resize(stream.Read(bytes.data(), length));
        EXPECT_EQ(bytes, at < model.size() ? model.substr(at, length) : "") << at << " " << length;
    }
}

// Three bytes stay under the default memory share, and seeking 4 bytes back from the end would
// land before the start.
TEST(VirtualMemoryStream, SmallDataStaysInMemory) {
    TAbVirtualMemoryStream stream;
    stream.WriteBuffer("abc", 3);
    EXPECT_FALSE(stream.HasSwapFile());
    EXPECT_THROW(stream.Seek(-4, platform::TSeekOrigin::soEnd), EAbVMSSeekFail);
}

}  // namespace
