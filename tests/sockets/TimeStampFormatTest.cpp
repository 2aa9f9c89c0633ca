/*
 * Checks FormatTimeStamp against a table of format strings, each formatted from one fixed local
 * time, and names the failing format text with each mismatch.
 */
#include "sockets/TimeStampFormat.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* format;
    const char* expected;
};

// 2024-02-09 04:03:07.045: every field has a leading zero to show padding.
const FormatCase kCases[] = {
    {"hh:nn:ss:zzz", "04:03:07:045"},
    {"h:n:s:z", "4:3:7:45"},
    {"HH:NN:SS", "04:03:07"},
    {"yyyy-mm-dd", "2024-02-09"},
    {"yy/m/d", "24/2/9"},
    {"hh:mm", "04:03"},
    {"mm hh", "02 04"},
    {"'at' hh \"h\"", "at 04 h"},
    {"[zzz] ", "[045] "},
    {"'unclosed", "unclosed"},
    {"", ""},
};

TEST(TimeStampFormat, Table) {
    // The milliseconds are 45, so zzz pads them to 045 while z prints 45.
    const platform::LocalTime t{2024, 2, 9, 4, 3, 7, 45};
    for (const FormatCase& c : kCases)
        EXPECT_EQ(FormatTimeStamp(c.format, t), c.expected) << "format \"" << c.format << "\"";
}

}  // namespace
