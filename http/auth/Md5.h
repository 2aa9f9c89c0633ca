// MD5 (RFC 1321) in a context: start, feed any number of pieces, finish.
// Digest authentication and the NTLM responses are built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using TMd5Digest = std::array<std::uint8_t, 16>;

#include "http/auth/MdBlocks.h"

using TMd5Context = TMdBlocks;

void Md5Start(TMd5Context& Context);
void Md5Feed(TMd5Context& Context, const void* Data, std::size_t Count);
inline void Md5FeedText(TMd5Context& Context, std::string_view Text) { Md5Feed(Context, Text.data(), Text.size()); }
inline void Md5FeedDigest(TMd5Context& Context, const TMd5Digest& Digest) {
    Md5Feed(Context, Digest.data(), Digest.size());
}
// The digest of everything fed; the context is cleared.
TMd5Digest Md5Finish(TMd5Context& Context);

// 32 lower-case hexadecimal digits.
std::string Md5ToHex(const TMd5Digest& Digest);
// The digest of one piece of bytes.
TMd5Digest Md5Of(std::string_view Bytes);
