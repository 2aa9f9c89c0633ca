/*
 * Decides whether a downloaded manifest may be taken under the public key. Key and signature text
 * are decoded first, then the manifest's size is capped, its exact bytes are verified, and its
 * serial is parsed and compared with the accepted one. The helpers below handle per-file digests
 * and the accepted serial kept in a version file.
 */
#include "launcher/SignedUpdates.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "launcher/Ed25519.h"
#include "launcher/Sha256.h"
#include "platform/FileContents.h"
#include "platform/SettingsFile.h"

namespace launcher {

namespace {

// Where the serial lives, in the manifest and in its version file alike.
constexpr const char* kSerialSection = "manifest";
constexpr const char* kSerialKey = "serial";
constexpr std::size_t kDigestLength = 64;

// Strips spaces, tabs and line ends at both ends; all-blank text gives an empty view, which
// CheckManifest then refuses as no signature.
std::string_view TrimSpace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

SignedUpdates::SignedUpdates(std::string publicKey) : publicKey_(std::move(publicKey)) {}

std::string SignedUpdates::CheckManifest(const std::string& path, std::string_view signatureText,
                                         std::uint64_t acceptedSerial, std::uint64_t& serial) const {
    const std::optional<std::string> key = Base64Decode(publicKey_);
    if (!key || key->size() != kEd25519PublicKeySize)
        return "the update key is not the base64 text of a 32-byte Ed25519 public key";
    const std::optional<std::string> signature = Base64Decode(TrimSpace(signatureText));
    if (!signature || signature->size() != kEd25519SignatureSize)
        return "the signature file holds no base64 Ed25519 signature";
    std::error_code error;
    // The size is checked before reading, so a manifest over kMaxManifestSize (1048576 bytes) is
    // refused without being loaded into memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return "cannot read the manifest: " + error.message();
    if (size > kMaxManifestSize)
        return "the manifest is larger than " + std::to_string(kMaxManifestSize) + " bytes";
    std::string bytes;
    if (platform::ReadFileContents(path, bytes) != platform::FileReadStatus::frsRead)
        return "cannot read the manifest";
    if (!Ed25519Verify(*key, bytes, *signature))
        return "the signature does not match the manifest and the key";
    // The signature covers the bytes just read; the serial is then read from the same file again
    // through the settings-file code.
    const std::string serialText = ManifestSerialText(path);
    const std::optional<std::uint64_t> parsed = ParseSerial(serialText);
    if (!parsed)
        return "the serial \"" + serialText + "\" is not a whole number from 0 to " +
               std::to_string(std::numeric_limits<std::uint64_t>::max());
    // An equal serial passes, since it is the release already taken; only a lower one is refused.
    if (*parsed < acceptedSerial)
        return "serial " + serialText + " is older than serial " + std::to_string(acceptedSerial) +
               ", which was taken before";
    serial = *parsed;
    return "";
}

std::optional<std::uint64_t> ParseSerial(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        const unsigned d = static_cast<unsigned>(digit - '0');
        // Overflow is caught before multiplying. For "18446744073709551616", the last step has
        // value 1844674407370955161 and d = 6, while (max - 6) / 10 is 1844674407370955160, so the
        // text is refused; with d = 5 the two are equal and the text passes.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string ManifestSerialText(const std::string& manifestPath) {
    return platform::SettingsFile(manifestPath).ReadString(kSerialSection, kSerialKey, "0");
}

std::string ManifestDigest(const std::string& manifestPath, const std::string& key) {
    std::string digest = platform::SettingsFile(manifestPath, true).ReadString("sha256", key, "");
    // Any value that is not exactly 64 hex digits yields "", the same as a missing one.
    if (digest.size() != kDigestLength || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return "";
    // Upper-case digits are lowered so that the comparison with Sha256HexOfFile's lower-case
    // output is exact.
    for (char& c : digest)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return digest;
}

std::string FileDigestProblem(const std::string& path, const std::string& digest) {
    const std::string actual = Sha256HexOfFile(path);
    return actual == digest ? "" : "its SHA-256 digest " + actual + " differs from the signed manifest's " + digest;
}

std::uint64_t AcceptedSerial(const std::string& versionFile) {
    // A stored value that is no serial, such as "abc", counts as 0 instead of failing.
    return ParseSerial(platform::SettingsFile(versionFile, true).ReadString(kSerialSection, kSerialKey, "0")).value_or(0);
}

void RecordAcceptedSerial(const std::string& versionFile, std::uint64_t serial) {
    // Written in decimal, the form that ParseSerial reads back.
    platform::SettingsFile(versionFile).WriteString(kSerialSection, kSerialKey, std::to_string(serial));
}

}  // namespace launcher
