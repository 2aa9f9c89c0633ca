/*
 * Computes HMAC-MD5. A key longer than the 64-byte block is first replaced by its 16-byte MD5, and
 * the block is zero-filled. The outer MD5 over key XOR 0x5c then covers the inner MD5 over key XOR
 * 0x36 followed by the data.
 */
#include "http/auth/HmacMd5.h"

#include <cstring>

TMd5Digest HmacMd5(std::string_view Key, std::string_view Data) {
    std::uint8_t block[64] = {};
    if (Key.size() > sizeof block) {
        const TMd5Digest hashed = Md5Of(Key);
        std::memcpy(block, hashed.data(), hashed.size());
    } else {
        std::memcpy(block, Key.data(), Key.size());
    }
    std::uint8_t pad[64];
    TMd5Context inner, outer;
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x36;
    Md5Start(inner);
    Md5Feed(inner, pad, sizeof pad);
    Md5FeedText(inner, Data);
    const TMd5Digest innerDigest = Md5Finish(inner);
    for (int i = 0; i < 64; ++i)
        pad[i] = block[i] ^ 0x5c;
    Md5Start(outer);
    Md5Feed(outer, pad, sizeof pad);
    Md5FeedDigest(outer, innerDigest);
    return Md5Finish(outer);
}
