// Naming local files after URLs: the last path segment of a URL, with its
// URL escapes undone, becomes the file name. None of these functions fails;
// malformed escapes decode to the character of code 0.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

// The part of text after the last character that is one of delimiters,
// decoded by DecodeUrlText. Everything after that character is kept,
// including a query or fragment; a text ending in a delimiter gives "".
std::string LastUrlSegment(const std::string& text, const std::string& delimiters);

// Undoes URL escapes: "%" and two hexadecimal digits become the one
// character whose code is that byte value (0 to 255, as a Latin-1 code point
// in UTF-8; several escapes are never combined into one multi-byte
// character), "+" becomes a space, everything else is copied. An escape with
// a non-hex digit, or one cut off by the end of the text, yields code 0.
std::string DecodeUrlText(const std::string& text);

// Whether a decoded URL segment names a file directly in the work folder:
// no separators, no NUL, not "." or "..".
bool IsPlainFileName(const std::string& name);

// Whether a path from the manifest lies in the work folder: relative, and
// without ".." parts.
bool IsInWorkFolder(const std::string& path);

// The name of the file that records the version of the file downloaded
// from url: "Curr_" + the URL's last segment without its extension +
// "_Version.ini".
std::string VersionFileName(const std::string& url);

// Hexadecimal text to number: letters are case-insensitive and a trailing
// "h" or "H" is ignored. Any other character makes the result 0 (not the
// value read so far); more than 16 digits wrap around modulo 2^64.
std::int64_t HexTextToNumber(const std::string& text);

}  // namespace launcher
