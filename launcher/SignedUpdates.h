// Signed updates: what a launcher built with a public key (the CMake
// setting KT_UPDATE_PUBLIC_KEY) demands of a release before it takes it.
//
// - The manifest comes with the base64 Ed25519 signature of its exact
//   bytes, in the file of the same name plus ".sig" beside it on the
//   server. A manifest whose signature does not verify is never taken.
// - A manifest may carry "[manifest] serial=N", a whole number (0 when
//   there is none). The highest serial taken so far is kept in the work
//   folder; a validly signed manifest with a lower one is an old release
//   replayed, and is refused. An equal serial is the same release.
// - The section "sha256" gives, under the same key as the "download"
//   section, the hex SHA-256 digest of each file. A downloaded file is
//   taken only when its digest is the one given; an entry without one is
//   not fetched at all.
//
// Keys and sections match as everywhere in the manifest: letter case
// aside, first occurrence wins. The launcher and kt-sign read them through
// the same settings-file code, so what the administrator signed is what the
// launcher acts on. Without a key none of this applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr const char* kSignatureSuffix = ".sig";
// Far beyond any real manifest; a larger one is not read into memory.
inline constexpr std::uint64_t kMaxManifestSize = 1 << 20;
// A signature file holds 88 characters and a line end or so.
inline constexpr std::size_t kMaxSignatureSize = 1024;

class SignedUpdates {
public:
    // publicKey: the base64 text of a raw 32-byte Ed25519 public key, or ""
    // when updates need no signature.
    explicit SignedUpdates(std::string publicKey);

    bool Required() const { return !publicKey_.empty(); }
    const std::string& PublicKey() const { return publicKey_; }

    // Whether the manifest file at path may be taken, given the text of its
    // signature file and the highest serial taken before. Returns "" and
    // sets serial to the manifest's, or says why it is refused.
    std::string CheckManifest(const std::string& path, std::string_view signatureText, std::uint64_t acceptedSerial,
                              std::uint64_t& serial) const;

private:
    std::string publicKey_;
};

// A serial as the manifest writes it: decimal digits only, at most 2^64 - 1.
std::optional<std::uint64_t> ParseSerial(std::string_view text);

// The text of the manifest's serial, "0" when it has none.
std::string ManifestSerialText(const std::string& manifestPath);

// The digest the manifest gives for its "download" entry key, in lower
// case; "" when there is none or it is not 64 hex digits. Throws
// platform::EInOutError when the manifest cannot be read.
std::string ManifestDigest(const std::string& manifestPath, const std::string& key);

// Why the file at path may not be taken when the manifest gives digest
// for it, or "" when its SHA-256 digest is that one.
std::string FileDigestProblem(const std::string& path, const std::string& digest);

// The highest serial taken so far, as recorded in the manifest's version
// file (0 when none is, or its value is no serial), and its record. A file
// that is there but cannot be read throws platform::EInOutError: no serial
// is assumed for it.
std::uint64_t AcceptedSerial(const std::string& versionFile);
void RecordAcceptedSerial(const std::string& versionFile, std::uint64_t serial);

}  // namespace launcher
