#include "launcher/UrlNames.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <string_view>

namespace launcher {

namespace {

// The character (as its UTF-8 bytes) starting at text[pos]; a position
// beyond the end reads as the character of code 0, which no hex digit
// matches.
std::string_view CharAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return std::string_view("\0", 1);
    return text.substr(pos, platform::DecodeUtf8Char(text, pos).length);
}

bool ContainsChar(std::string_view characters, std::string_view wanted) {
    for (std::size_t pos = 0; pos < characters.size();) {
        const std::string_view c = CharAt(characters, pos);
        if (c == wanted)
            return true;
        pos += c.size();
    }
    return false;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string LastUrlSegment(const std::string& text, const std::string& delimiters) {
    // Walk whole characters so that a multi-byte delimiter never matches
    // part of another character.
    std::size_t segmentStart = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::string_view c = CharAt(text, pos);
        pos += c.size();
        if (ContainsChar(delimiters, c))
            segmentStart = pos;
    }
    return DecodeUrlText(text.substr(segmentStart));
}

std::string DecodeUrlText(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '%') {
            const std::string_view first = CharAt(text, pos + 1);
            const std::string_view second = CharAt(text, pos + 1 + first.size());
            const std::int64_t code = HexTextToNumber(std::string(first) + std::string(second));
            platform::AppendUtf8(result, static_cast<char32_t>(code & 0xFFFF));
            // A cut-off escape moves past the end, which ends the loop.
            pos += 1 + first.size() + second.size();
        } else if (text[pos] == '+') {
            result.push_back(' ');
            ++pos;
        } else {
            // Multi-byte characters are copied byte by byte: none of their
            // bytes can be "%" or "+".
            result.push_back(text[pos]);
            ++pos;
        }
    }
    return result;
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool IsInWorkFolder(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return false;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::string VersionFileName(const std::string& url) {
    std::string base = LastUrlSegment(url, "/");
    const auto dot = base.rfind('.');
    if (dot != std::string::npos && base.find_first_of("/:", dot) == std::string::npos)
        base.erase(dot);
    return "Curr_" + base + "_Version.ini";
}

std::int64_t HexTextToNumber(const std::string& text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        digits.push_back(AsciiUpper(c));
    if (!digits.empty() && digits.back() == 'H')
        digits.pop_back();

    std::uint64_t value = 0;  // unsigned, so that overflow wraps as intended
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace launcher
