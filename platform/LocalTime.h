// The wall-clock time in the local time zone, broken into its fields.
#pragma once

#include <mutex>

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

// Held around every call that reads the time zone (localtime_r, mktime).
// The C library locks inside those calls, but with a lock that the thread
// sanitizer cannot see; our own, taken first, orders the calls visibly,
// and costs nothing beside the zone lookup.
std::mutex& TimeZoneMutex();

}  // namespace platform
