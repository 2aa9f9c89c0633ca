// The progress meter's text: sizes, durations and the line for each state.
#include "tools/ProgressMeter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Each case sits at a unit or rounding boundary. 1023 stays in bytes. 10*1024-1 is 9.999 KiB,
// which "%.2f" would print as "10.00", so it gets one decimal. 1023.9 KiB prints as "1024 KiB" and
// does not move up to MiB. Duration rounds 9.6 s to 10 s and shows negatives as zero.
TEST(ProgressMeterTest, SizesKeepThreeDigitsAndDurationsHoursMinutesSeconds) {
    const std::pair<double, const char*> sizes[] = {
        {0, "0 B"},           {1023, "1023 B"},       {1024, "1.00 KiB"},        {1536, "1.50 KiB"},
        {10 * 1024 - 1, "10.0 KiB"}, {1023.9 * 1024, "1024 KiB"}, {2 * 1048576.0, "2.00 MiB"},
        {20.5 * 1048576, "20.5 MiB"}, {3 * 1073741824.0, "3.00 GiB"}, {5 * 1099511627776.0, "5.00 TiB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ProgressMeter::Size(bytes), text) << bytes;
    EXPECT_EQ(ProgressMeter::Duration(0), "0:00:00");
    EXPECT_EQ(ProgressMeter::Duration(9.6), "0:00:10");
    EXPECT_EQ(ProgressMeter::Duration(3 * 3600 + 25 * 60 + 7), "3:25:07");
    EXPECT_EQ(ProgressMeter::Duration(-5), "0:00:00");
}

TEST(ProgressMeterTest, TheLineForEachState) {
    ProgressMeter numbers(stderr, ProgressMeter::Style::Numbers, 80);
    const double mib = 1048576;
    // 9 of 20 MiB is 45%. The 11 MiB left at 2 MiB/s take 5.5 s, which rounds to 0:00:06.
    EXPECT_EQ(numbers.Line(9 * 1048576, 20 * 1048576, 4.5, 2 * mib, false),
              " 45%  9.00 MiB of 20.0 MiB  2.00 MiB/s  0:00:06 left");
    EXPECT_EQ(numbers.Line(20 * 1048576, 20 * 1048576, 10, 2 * mib, true),
              "100%  20.0 MiB of 20.0 MiB  2.00 MiB/s  0:00:10 in all");
    // Length not known, or wrong: no percentage and no time left.
    EXPECT_EQ(numbers.Line(5000, -1, 61, 100, false), "4.88 KiB  100 B/s  0:01:01");
    // Bytes past Total counts as an unknown length, just as -1 does.
    EXPECT_EQ(numbers.Line(5000, 10, 61, 100, false), "4.88 KiB  100 B/s  0:01:01");
    // A stalled transfer has no time left to tell.
    EXPECT_EQ(numbers.Line(0, 100, 3, 0, false), "  0%  0 B of 100 B  0 B/s  0:00:03");

    ProgressMeter bar(stderr, ProgressMeter::Style::Bar, 30);
    // Width 30, less one free column and the 7 characters of "  50.0%", leaves 22 cells; half of
    // them, 11, are '#'.
    EXPECT_EQ(bar.Line(50, 100, 1, 1, false), "###########             50.0%");
    EXPECT_EQ(bar.Line(100, 100, 1, 1, true), "###################### 100.0%");
    EXPECT_EQ(bar.Line(5000, -1, 1, 1, false), "4.88 KiB");
}

}  // namespace
