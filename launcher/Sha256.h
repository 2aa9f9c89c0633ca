// SHA-256 digests, over OpenSSL's EVP interface, written as 64 lower-case
// hex digits.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

std::string Sha256Hex(std::string_view bytes);

// The digest of a file's contents, read in blocks so that its size does
// not matter; throws std::runtime_error when the file cannot be read.
std::string Sha256HexOfFile(const std::string& path);

}  // namespace launcher
