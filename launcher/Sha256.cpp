/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. One template feeds the digest from a
 * reader callback and turns the result into lower-case hex. The two public functions supply
 * readers over an in-memory view or a binary file stream.
 */
#include "launcher/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace launcher {

namespace {

// Feeds a digest with the bytes that read hands it, block after block,
// until read returns 0; then the digest in hex.
template <typename Reader>
std::string Digest(Reader read) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    // 1 << 16 is 65536 bytes: a 200000-byte file takes three full reads, a fourth that returns
    // 3392, and a fifth that returns 0 and ends the loop.
    std::vector<char> block(1 << 16);
    for (std::size_t count; (count = read(block.data(), block.size())) > 0;)
        EVP_DigestUpdate(context.get(), block.data(), count);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // Each byte gives two digits, high nibble first: 0xa5 becomes "a5", so SHA-256's 32 bytes
        // give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    return Digest([&bytes](char* buffer, std::size_t size) {
        // copy moves at most size bytes and remove_prefix drops them, so the view shrinks until
        // copy returns 0.
        const std::size_t count = bytes.copy(buffer, size);
        bytes.remove_prefix(count);
        return count;
    });
}

std::string Sha256HexOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    // A folder opens like a file and reads as an empty one.
    if (!std::filesystem::is_regular_file(path))
        throw std::runtime_error("cannot read " + path + ": not a file");
    std::string digest = Digest([&in](char* buffer, std::size_t size) {
        in.read(buffer, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(in.gcount());
    });
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return digest;
}

}  // namespace launcher
