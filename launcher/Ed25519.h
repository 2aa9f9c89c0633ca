// Ed25519 keys and signatures (RFC 8032), over OpenSSL's EVP interface, and
// the base64 text in which keys and signatures travel.
//
// Keys and signatures are raw bytes here: a public key is 32 bytes, a
// signature 64. Private keys are kept in PEM files (PKCS #8, the form
// `openssl genpkey -algorithm ed25519` writes too).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace launcher {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether signature is the Ed25519 signature of message by the holder of
// publicKey. False, never an error, for keys and signatures of the wrong
// size, keys that are no curve points and non-canonical signatures.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

class Ed25519PrivateKey {
public:
    // A new key from the system's random source.
    static Ed25519PrivateKey Generate();
    // The key whose 32-byte seed is given (as RFC 8032 lists its test keys).
    static Ed25519PrivateKey FromSeed(std::string_view seed);
    // The key in a PEM text; throws std::runtime_error when it holds no Ed25519 private key.
    static Ed25519PrivateKey FromPem(std::string_view pem);

    std::string Pem() const;
    std::string PublicKey() const;                      // 32 bytes
    std::string Sign(std::string_view message) const;  // 64 bytes

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit Ed25519PrivateKey(evp_pkey_st* key);
    std::unique_ptr<evp_pkey_st, Free> key_;
};

// Standard base64 with "=" padding, on one line.
std::string Base64Encode(std::string_view bytes);
// The bytes of a base64 text; nullopt when it is not one (a character
// outside the alphabet, blanks or line breaks inside, a length that is no
// multiple of four, misplaced padding).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace launcher
