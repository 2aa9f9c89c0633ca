#include "launcher/UpdateSettings.h"

#include <cstdlib>

namespace launcher {

namespace {

// The whole number in name's value when it is one from low to high; else
// the value stays and a problem is noted.
template <typename Number>
void ReadNumber(const char* name, std::uint64_t low, std::uint64_t high, Number& value,
                std::vector<std::string>& problems) {
    const char* text = std::getenv(name);
    if (!text || !*text)
        return;
    const std::string s = text;
    std::uint64_t n = 0;
    bool ok = s.size() <= 15 && s.find_first_not_of("0123456789") == std::string::npos;
    if (ok) {
        n = std::stoull(s);
        ok = n >= low && n <= high;
    }
    if (!ok) {
        problems.push_back(std::string(name) + "=\"" + s + "\" is not a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + "; " + std::to_string(value) + " is used");
        return;
    }
    value = static_cast<Number>(n);
}

}  // namespace

UpdateSettings ReadUpdateSettings() {
    UpdateSettings settings;
    ReadNumber("KORVANE_UPDATE_DEADLINE", 0, 86400, settings.deadline, settings.problems);
    ReadNumber("KORVANE_SPEED_LIMIT", 0, 1000000000000, settings.speedLimit, settings.problems);
    ReadNumber("KORVANE_SPEED_TIME", 1, 3600, settings.speedTime, settings.problems);
    ReadNumber("KORVANE_CONNECTIONS", 1, 16, settings.connections, settings.problems);
    return settings;
}

}  // namespace launcher
