// Lookups on lists of "name=value" lines, such as the lines that
// SettingsFile::ReadSectionValues fills in, and the case-insensitive name
// comparison they and the settings files share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Equal when the texts differ at most in the case of ASCII letters; other
// characters, multi-byte UTF-8 ones included, must match exactly.
bool SameText(std::string_view a, std::string_view b);

// The text without the blanks (spaces and tabs) at its start and end.
std::string_view TrimBlanks(std::string_view text);

// The text with its ASCII letters in lower case: texts that SameText finds
// equal give the same result, so it serves as a lookup key for names.
std::string LowerCaseAscii(std::string_view text);

// The text before the first "=" of line; "" when the line has no "=".
std::string NameOfLine(const std::string& line);

// The text after the first "=" of the first line whose name equals name,
// letter case aside; "" when no line has that name.
std::string ValueOfName(const std::vector<std::string>& lines, const std::string& name);

}  // namespace platform
