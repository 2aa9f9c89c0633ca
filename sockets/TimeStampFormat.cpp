/*
 * Walks the picture once, from left to right. Quoted text is copied without its quotes, and an
 * unclosed quote copies the rest of the picture. Each run of one letter, with case ignored,
 * becomes one field padded by the run's length. Every other character is copied as it stands.
 */
#include "sockets/TimeStampFormat.h"

#include <cctype>

namespace {

// Only pads and never cuts, so Padded(123, 2) gives "123".
std::string Padded(int value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

std::string FormatTimeStamp(const std::string& Format, const platform::LocalTime& Time) {
    std::string out;
    bool afterHour = false;  // an "m" run right after an hour field means minutes
    std::size_t i = 0;
    while (i < Format.size()) {
        const char c = Format[i];
        if (c == '\'' || c == '"') {
            const std::size_t close = Format.find(c, i + 1);
            const std::size_t end = close == std::string::npos ? Format.size() : close;
            out.append(Format, i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        const char field = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t run = 1;
        while (i + run < Format.size() && std::tolower(static_cast<unsigned char>(Format[i + run])) == field)
            ++run;
        // Any run longer than one pads to 2 digits, so "hhh" gives "07" just as "hh" does. Only y
        // and z read the run length differently.
        const std::size_t width = run > 1 ? 2 : 1;
        bool isHour = false;
        switch (field) {
        case 'y':
            out += run > 2 ? Padded(Time.year, 4) : Padded(Time.year % 100, 2);
            break;
        case 'm':
            out += Padded(afterHour ? Time.minute : Time.month, width);
            break;
        case 'd':
            out += Padded(Time.day, width);
            break;
        case 'h':
            out += Padded(Time.hour, width);
            isHour = true;
            break;
        case 'n':
            out += Padded(Time.minute, width);
            break;
        case 's':
            out += Padded(Time.second, width);
            break;
        case 'z':
            out += Padded(Time.millisecond, run > 1 ? 3 : 1);
            break;
        default:
            out.append(run, c);
            // Separators between an hour and an "m" keep the minute meaning.
            i += run;
            continue;
        }
        // Every other field clears the flag, so in "hh dd mm" the mm is the month.
        afterHour = isHour;
        i += run;
    }
    return out;
}
