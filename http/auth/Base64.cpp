/*
 * Converts between bytes and base64 text. Encoding takes the bytes three at a time and writes four
 * characters per group. Decoding gathers characters six bits at a time into a group and writes up
 * to three bytes whenever four characters, padding included, are complete.
 */
#include "http/auth/Base64.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of an alphabet character, or -1 for any other character, which makes the
// decoder give up.
int Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64FromBytes(std::string_view Bytes) {
    std::string text;
    text.reserve((Bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < Bytes.size(); i += 3) {
        // n is 1, 2 or 3; a short last group is filled with zero bytes and only n + 1 characters
        // are taken, the rest being "=": "Ma" gives the group 0x4D6100 and the text "TWE=".
        const std::size_t n = std::min<std::size_t>(3, Bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<std::uint8_t>(Bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}

std::optional<std::string> Base64ToBytes(std::string_view Text) {
    std::string bytes;
    bytes.reserve(Text.size() / 4 * 3);
    std::uint32_t group = 0;
    int count = 0;    // characters of the current group
    int padding = 0;  // "=" seen
    for (char c : Text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            // Padding may only complete a group of two or three characters.
            if (count + padding < 2)
                return std::nullopt;
            ++padding;
        } else {
            const int v = Value(c);
            if (v < 0 || padding > 0)
                return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
            ++count;
        }
        if (count + padding == 4) {
            // Padding stands for missing six-bit groups, so shifting them in as zeros lines the
            // bytes up: "TW==" yields one byte and "TWE=" two.
            group <<= 6 * padding;
            for (int k = 0; k < 3 - padding; ++k)
                bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
            // After padding, any later character fails: another "=" pushes count plus padding past
            // 4, and an alphabet character meets padding > 0.
            if (padding > 0)
                count = 5;  // the padded group ends the text
            else
                count = 0, group = 0;
        } else if (count + padding > 4) {
            return std::nullopt;
        }
    }
    // A last group without its padding (as some peers send it) reads as if padded.
    if (count == 2 || count == 3) {
        // "TWE" is shifted by six bits as if "=" followed and yields count - 1 = 2 bytes; a single
        // leftover character (count 1) is refused below.
        group <<= 6 * (4 - count);
        for (int k = 0; k < count - 1; ++k)
            bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
    } else if (count != 0 && count != 5) {
        return std::nullopt;
    }
    return bytes;
}
