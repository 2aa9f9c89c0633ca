/*
 * Converts raw item-name bytes to UTF-8 and makes UTF-8 text safe to show on a terminal.
 * DetectNameEncoding sorts bytes into ASCII, valid UTF-8 or other 8-bit text. For other 8-bit
 * text, LooksLikeOemText weighs which single-byte code page fits better. OemToUtf8 and AnsiToUtf8
 * both pass ASCII through and map each high byte through a table. CleanUtf8 re-encodes UTF-8
 * character by character, and PrintableText escapes control characters.
 */
#include "archive/AbCharset.h"

#include <array>
#include <cstdint>

#include "platform/Utf8.h"

namespace archive {

namespace {

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252, bytes 0x80 to 0x9F; the bytes it leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the control character of the same value,
// as the system converters do. 0xA0 to 0xFF are the Latin-1 characters.
constexpr std::array<char16_t, 32> kCp1252C1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Byte sets for LooksLikeOemText: the bytes that count as letters in
// Windows-1252 text (A) and in code page 437 text (O).
bool IsAnsiLetter(std::uint8_t b) {
    return b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C || b == 0x9E || b == 0x9F || b == 0xB5 ||
           (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) || b >= 0xF8;
}

bool IsOemLetter(std::uint8_t b) {
    return (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA5) || (b >= 0xE0 && b <= 0xEB) || b == 0xED || b == 0xEE;
}

// Shared by both converters: bytes below 0x80 are copied as they are, since both code pages agree
// with ASCII there, and aHigh gives the code point of each other byte.
template <typename HighByte>
std::string SingleByteToUtf8(std::string_view aBytes, HighByte aHigh) {
    std::string result;
    // Most high bytes become two UTF-8 bytes; table entries at U+0800 and above take three, so the
    // string may still grow past this.
    result.reserve(aBytes.size() * 2);
    for (const char c : aBytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            result += c;
        else
            platform::AppendUtf8(result, aHigh(b));
    }
    return result;
}

}  // namespace

// One pass over the bytes: eightBit notes any high byte even after the UTF-8 check has failed,
// while expected counts the continuation bytes (0x80 to 0xBF) still owed; lead bytes 0xC2 to 0xDF
// owe 1, 0xE0 to 0xEF owe 2, and 0xF0 to 0xF4 owe 3.
TAbNameEncoding DetectNameEncoding(std::string_view aBytes) {
    bool eightBit = false;
    int expected = 0;  // continuation bytes still due in the current sequence
    bool valid = true;
    for (const char c : aBytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0x80)
            eightBit = true;
        if (!valid)
            continue;
        if (expected > 0) {
            if (b >= 0x80 && b <= 0xBF)
                --expected;
            else
                valid = false;
        } else if (b >= 0xC2 && b <= 0xDF) {
            expected = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            expected = 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            expected = 3;
        } else if (b >= 0x80) {
            valid = false;
        }
    }
    if (!eightBit)
        return neAscii;
    // A sequence cut off at the end also counts as not UTF-8: a name ending in a lone 0xC3 leaves
    // expected at 1 and gives neOther8Bit.
    return valid && expected == 0 ? neUtf8 : neOther8Bit;
}

// Any high byte that is not a code page 437 letter gives false at once. allAnsi keeps track of
// whether every high byte is also a Windows-1252 letter; if so, the Windows-1252 reading wins. So
// a name with 0x81 gives true (a letter only in 437), while 0xE0 alone gives false (a letter in
// both).
bool LooksLikeOemText(std::string_view aBytes) {
    bool any = false, allAnsi = true;
    for (const char c : aBytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            continue;
        any = true;
        if (!IsOemLetter(b))
            return false;
        allAnsi = allAnsi && IsAnsiLetter(b);
    }
    return any && !allAnsi;
}

std::string OemToUtf8(std::string_view aBytes) {
    return SingleByteToUtf8(aBytes, [](std::uint8_t b) { return char32_t(kCp437High[b - 0x80]); });
}

std::string AnsiToUtf8(std::string_view aBytes) {
    // From 0xA0 up, Windows-1252 equals Latin-1, whose code points are the byte values, so only
    // 0x80 to 0x9F need the table.
    return SingleByteToUtf8(aBytes, [](std::uint8_t b) { return b < 0xA0 ? char32_t(kCp1252C1[b - 0x80]) : char32_t(b); });
}

std::string PrintableText(std::string_view aUtf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(aUtf8.size());
    for (std::size_t pos = 0; pos < aUtf8.size(); ++pos) {
        const auto b = static_cast<std::uint8_t>(aUtf8[pos]);
        // b ^ 0x40 gives the caret letter: 0x1B becomes "^[", 0x0A "^J", 0x7F "^?".
        if (b < 0x20 || b == 0x7F) {
            result += '^';
            result += static_cast<char>(b ^ 0x40);
        } else if (b == 0xC2 && pos + 1 < aUtf8.size() && static_cast<std::uint8_t>(aUtf8[pos + 1]) < 0xA0 &&
                   static_cast<std::uint8_t>(aUtf8[pos + 1]) >= 0x80) {
            // A C1 control is 0xC2 followed by 0x80 to 0x9F in UTF-8; both bytes are consumed and
            // the second is printed in hex, so C2 9B becomes "<U+009B>".
            const auto c1 = static_cast<std::uint8_t>(aUtf8[++pos]);
            result += "<U+00";
            result += kHex[c1 >> 4];
            result += kHex[c1 & 15];
            result += '>';
        } else {
            result += static_cast<char>(b);
        }
    }
    return result;
}

std::string CleanUtf8(std::string_view aBytes) {
    std::string result;
    result.reserve(aBytes.size());
    for (std::size_t pos = 0; pos < aBytes.size();) {
        // The loop moves on by the length DecodeUtf8Char reports, and each decoded code point,
        // whether it was valid or replaced, is encoded again.
        const platform::Utf8Char ch = platform::DecodeUtf8Char(aBytes, pos);
        platform::AppendUtf8(result, ch.code);
        pos += ch.length;
    }
    return result;
}

}  // namespace archive
