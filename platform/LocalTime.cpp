/*
 * Reads the real-time clock once and splits it into local fields under the shared time-zone mutex.
 * The milliseconds come from the same reading, so they match the seconds.
 */
#include "platform/LocalTime.h"

#include <time.h>

namespace platform {

std::mutex& TimeZoneMutex() {
    static std::mutex mutex;
    return mutex;
}

LocalTime LocalTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm fields{};
    {
        const std::lock_guard lock(TimeZoneMutex());
        localtime_r(&now.tv_sec, &fields);
    }
    LocalTime t;
    // tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
    t.year = fields.tm_year + 1900;
    t.month = fields.tm_mon + 1;
    t.day = fields.tm_mday;
    t.hour = fields.tm_hour;
    t.minute = fields.tm_min;
    t.second = fields.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

}  // namespace platform
