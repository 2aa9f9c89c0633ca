/*
 * Decodes UTF-8 one character at a time without rejecting input, and converts between UTF-8 and
 * UTF-16LE byte strings. Both conversions go through DecodeUtf8Char and AppendUtf8. The decoder
 * accepts surrogate code points and the encoder writes them in three-byte form, so an unpaired
 * UTF-16 surrogate survives the round trip, while a stray byte becomes U+FFFD on the way to
 * UTF-16.
 */
#include "platform/Utf8.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Little-endian: low byte first.
void AppendUnit(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

Utf8Char DecodeUtf8Char(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};

    // The allowed range of the second byte excludes overlong forms and code
    // points above U+10FFFF; surrogates stay allowed (see the header).
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    // Leads 0x80..0xC1 and 0xF5..0xFF fall to the last branch; 0xC0 and 0xC1 could only start
    // overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // E0 80 80 would encode U+0000 in overlong form; a second byte of at least A0 rejects it.
        if (lead == 0xE0)
            secondLow = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            secondLow = 0x90;
        // A second byte of 90 or more after F4 would exceed U+10FFFF.
        if (lead == 0xF4)
            secondHigh = 0x8F;
    } else {
        return {kReplacement, 1};
    }
    // pos < text.size() is a precondition, so the subtraction cannot wrap; a truncated or
    // malformed sequence returns length 1, so the following byte is examined on its own.
    if (text.size() - pos < length || byte(1) < secondLow || byte(1) > secondHigh)
        return {kReplacement, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(byte(i)))
            return {kReplacement, 1};
        // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length};
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Each step advances at least one byte and never past the end, so the result is at most
    // text.size().
    for (; count > 0 && pos < text.size(); --count)
        pos += DecodeUtf8Char(text, pos).length;
    return pos;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Surrogates take this branch: U+D800 becomes ED A0 80, which DecodeUtf8Char accepts back
        // as 0xD800.
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    const std::size_t units = bytes.size() / 2;
    const auto unitAt = [&](std::size_t i) -> char32_t {
        return static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        char32_t code = unitAt(i);
        // A high surrogate followed by a low one is one character; an
        // unpaired surrogate is kept as it is.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
            const char32_t low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, code);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = DecodeUtf8Char(text, pos);
        pos += c.length;
        // Code points above U+FFFF are split back into a surrogate pair, the inverse of the
        // formula in Utf16LeToUtf8.
        if (c.code >= 0x10000) {
            const char32_t v = c.code - 0x10000;
            AppendUnit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            AppendUnit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            AppendUnit(out, static_cast<char16_t>(c.code));
        }
    }
    return out;
}

}  // namespace platform
