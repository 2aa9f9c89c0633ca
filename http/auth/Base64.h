// Base64 (RFC 4648 alphabet, "=" padding) for the Basic and NTLM header values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes to text without line breaks.
std::string Base64FromBytes(std::string_view Bytes);
// Text to bytes. CR and LF are skipped, and a last group may lack its
// padding; anything else outside the alphabet, a single character left
// over, or text after the padding makes the text unreadable (nullopt): a
// header value that is not base64 is not guessed at.
std::optional<std::string> Base64ToBytes(std::string_view Text);
