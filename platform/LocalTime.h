// The wall-clock time in the local time zone, broken into its fields.
#pragma once

namespace platform {

struct LocalTime {
    int year = 0;
    int month = 0;  // 1 .. 12
    int day = 0;    // 1 .. 31
    int hour = 0;   // 0 .. 23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime LocalTimeNow();

}  // namespace platform
