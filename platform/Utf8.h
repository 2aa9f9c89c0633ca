// UTF-8 text helpers: walking text character by character, building it from
// code points and converting it to and from UTF-16LE bytes.
//
// Text in this program is UTF-8, but it is not always well-formed: settings
// files may hold 8-bit code-page text and URL escapes may produce any byte.
// The helpers therefore never reject input. A byte that does not start a
// well-formed sequence counts as one character of its own, so that walking
// and cutting text never splits a valid character and never loses a byte.
//
// UTF-16 surrogate code points (U+D800..U+DFFF) are accepted in UTF-8 form
// as well, so that a UTF-16 file with an unpaired surrogate survives the trip
// through UTF-8 and back unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

struct Utf8Char {
    char32_t code;       // the code point; U+FFFD for a byte that starts no sequence
    std::size_t length;  // bytes taken from the text, 1 to 4
};

// Decodes the character that starts at text[pos] (pos < text.size()).
Utf8Char DecodeUtf8Char(std::string_view text, std::size_t pos);

// Number of bytes the first `count` characters of text occupy (all of text
// when it has fewer characters).
std::size_t Utf8PrefixLength(std::string_view text, std::size_t count);

// Appends the UTF-8 form of code (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code);

// UTF-16LE bytes (without byte-order mark) to UTF-8. A trailing odd byte is
// not a code unit and is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);

// UTF-8 to UTF-16LE bytes (without byte-order mark). Bytes that start no
// well-formed sequence become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text);

}  // namespace platform
