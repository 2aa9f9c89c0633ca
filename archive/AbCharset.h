// Item names written by other tools arrive in one of three encodings: UTF-8,
// the "ANSI" code page or the "OEM" code page of the machine that wrote
// them. This host has no system code pages, so it stands them in with the
// two that zip writers actually use: Windows-1252 for ANSI and code page
// 437 (the original PC character set) for OEM. Both are decoded to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace archive {

enum TAbNameEncoding {
    neAscii,     // no byte of 0x80 or more
    neUtf8,      // 8-bit text made only of valid UTF-8 sequences
    neOther8Bit  // 8-bit text that is not valid UTF-8
};

TAbNameEncoding DetectNameEncoding(std::string_view aBytes);

// True when every byte of 0x80 or more is a letter of code page 437 and not
// every such byte is a letter of Windows-1252: the name was most likely
// written by a DOS-style tool. False for a name without such bytes.
bool LooksLikeOemText(std::string_view aBytes);

std::string OemToUtf8(std::string_view aBytes);   // code page 437
std::string AnsiToUtf8(std::string_view aBytes);  // Windows-1252

// UTF-8 as it is; a byte that starts no valid sequence becomes U+FFFD.
std::string CleanUtf8(std::string_view aBytes);

// Text from an archive made safe to show on a terminal: control characters
// appear in caret notation ("^[" for escape, "^J" for a line feed, "^?"
// for delete), the C1 controls U+0080 to U+009F as "<U+009B>", so that a
// name can neither move the cursor nor send the terminal a command.
std::string PrintableText(std::string_view aUtf8);

}  // namespace archive
