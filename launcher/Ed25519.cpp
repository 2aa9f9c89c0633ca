/*
 * Signs and checks Ed25519 signatures through OpenSSL's EVP interface, and converts bytes to and
 * from base64. Verification is a free function that turns every failure into false. The private
 * key class owns one EVP_PKEY through a unique_ptr with its own deleter. It throws
 * std::runtime_error, carrying OpenSSL's reason through Fail, when a key cannot be made, written
 * or used. Base64 wraps EVP_EncodeBlock and EVP_DecodeBlock with checks of its own around them.
 */
#include "launcher/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace launcher {

namespace {

// Frees the digest context on every return path, including a throw from Fail.
struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// Views the text's chars as the unsigned bytes OpenSSL takes, without copying them.
const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The reason OpenSSL gives for the last failure, for an exception text.
[[noreturn]] void Fail(const std::string& what) {
    char reason[256] = "";
    // Takes the oldest queued reason and then empties the queue, so a later failure does not
    // report a stale reason.
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(what + " (" + reason + ")");
}

}  // namespace

bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Sizes are checked first, so a 31-byte key or a 63-byte signature yields false without
    // reaching OpenSSL.
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()), EVP_PKEY_free);
    const Context context(EVP_MD_CTX_new());
    // The chain stops at the first failing step. Ed25519 hashes internally, so no digest is named
    // and the whole message goes to one EVP_DigestVerify call.
    const bool valid =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), Bytes(signature), signature.size(), Bytes(message), message.size()) == 1;
    // A failed verification leaves its reason queued; it is no error of ours.
    ERR_clear_error();
    return valid;
}

// Defined here so that the header needs only the forward-declared evp_pkey_st, not OpenSSL's
// headers.
void Ed25519PrivateKey::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

Ed25519PrivateKey::Ed25519PrivateKey(evp_pkey_st* key) : key_(key) {}

Ed25519PrivateKey Ed25519PrivateKey::Generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key)
        Fail("cannot generate an Ed25519 key");
    return Ed25519PrivateKey(key);
}

Ed25519PrivateKey Ed25519PrivateKey::FromSeed(std::string_view seed) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), seed.size());
    if (!key)
        Fail("not an Ed25519 private key seed");
    return Ed25519PrivateKey(key);
}

Ed25519PrivateKey Ed25519PrivateKey::FromPem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key)
        Fail("no private key in PEM form");
    // The key is wrapped before the type check, so the throw below still frees a key of another
    // type, such as an RSA key.
    Ed25519PrivateKey result(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        throw std::runtime_error("the private key is not an Ed25519 key");
    return result;
}

std::string Ed25519PrivateKey::Pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no password are given, so the PEM holds the key unencrypted.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write the private key");
    char* data = nullptr;
    // data points into the BIO's buffer; the bytes are copied into the returned string before the
    // BIO is freed at return.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string Ed25519PrivateKey::PublicKey() const {
    std::string key(kEd25519PublicKeySize, '\0');
    std::size_t size = key.size();
    // size goes in as the buffer's 32 bytes and comes back as the number of bytes OpenSSL wrote.
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(key.data()), &size) != 1)
        Fail("cannot read the public key");
    return key;
}

std::string Ed25519PrivateKey::Sign(std::string_view message) const {
    std::string signature(kEd25519SignatureSize, '\0');
    std::size_t size = signature.size();
    const Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, Bytes(message),
                       message.size()) != 1)
        Fail("cannot sign");
    return signature;
}

std::string Base64Encode(std::string_view bytes) {
    // Four characters per started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For example, 32 bytes give 4*11+1 = 45, and the returned length of
    // 44 is kept.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Bytes(bytes),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// EVP_DecodeBlock skips blanks at the ends and reports padding as zero
// bytes, so the text is checked here first and the padding taken off after.
std::optional<std::string> Base64Decode(std::string_view text) {
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // The alphabet check stops before the trailing padding, so an '=' anywhere else fails it. For
    // example, "A===" counts padding 2 and finds '=' at 1, which is before 2.
    if (text.size() % 4 != 0 || text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                        "0123456789+/") < text.size() - padding)
        return std::nullopt;
    // Room for three bytes per group of four. Padded groups come out with zero bytes, which the
    // resize below drops: 44 characters ending in one '=' give 33 bytes, then 32.
    std::string bytes(text.size() / 4 * 3, '\0');
    if (EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), Bytes(text), static_cast<int>(text.size())) < 0)
        return std::nullopt;
    bytes.resize(bytes.size() - padding);
    return bytes;
}

}  // namespace launcher
