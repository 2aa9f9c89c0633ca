/*
 * Compares names by ASCII letter case only, trims blanks and looks up values in lists of
 * name=value lines; ValueOfName matches names through SameText.
 */
#include "platform/StringList.h"

namespace platform {

namespace {

// Only A to Z change; bytes of multi-byte UTF-8 characters are 0x80 or above and pass through
// unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // Some non-blank exists here, so find_last_not_of succeeds: for "  ab\t" first is 2, last is
    // 3, giving "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string LowerCaseAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

std::string NameOfLine(const std::string& line) {
    const std::size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

std::string ValueOfName(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        const std::size_t equals = line.find('=');
        // The first matching line wins, so a repeated name yields the earlier value; lines without
        // "=" are skipped.
        if (equals != std::string::npos && SameText(std::string_view(line).substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return {};
}

}  // namespace platform
