// Formats a time by a picture such as "hh:nn:ss:zzz" (the debug logger's
// default, giving "14:03:07:045").
#pragma once

#include <string>

#include "platform/LocalTime.h"

// Letters (either case) stand for fields; a run of one gives the number as
// is, a longer run pads it:
//   yy / yyyy   year in 2 / 4 digits
//   m / mm      month, or minute right after an hour field
//   d / dd      day
//   h / hh      hour, 24-hour clock
//   n / nn      minute
//   s / ss      second
//   z / zzz     millisecond, zzz in 3 digits
// Text in single or double quotes and every other character are copied.
std::string FormatTimeStamp(const std::string& Format, const platform::LocalTime& Time);
