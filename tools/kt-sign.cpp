// kt-sign: the administrator's side of signed updates. It makes the key
// pair (the public half goes into the launcher's build), fills in a
// release's digests, raises its serial and signs its manifest, and checks
// a signed manifest the way the launcher will.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "launcher/Ed25519.h"
#include "launcher/Sha256.h"
#include "launcher/SignedUpdates.h"
#include "launcher/UrlNames.h"
#include "platform/FileContents.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"
#include "platform/TempFileStream.h"

namespace {

// Status codes returned by main: a command line that ParseArguments rejects gives kExitUsage, and
// any exception thrown by a command gives kExitFailed.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

const char* const kHelp =
    "Usage: kt-sign keygen PRIVATE_KEY_FILE\n"
    "       kt-sign public-key PRIVATE_KEY_FILE\n"
    "       kt-sign manifest MANIFEST --key PRIVATE_KEY_FILE [--files DIR]\n"
    "       kt-sign verify MANIFEST --public-key KEY [--files DIR]\n"
    "Sign update manifests for a launcher built with a public key.\n"
    "\n"
    "  keygen      create a new Ed25519 key pair: the private key goes to\n"
    "              PRIVATE_KEY_FILE (PEM, readable by its owner only; an existing\n"
    "              file is never replaced), the public key is printed for the\n"
    "              build setting KT_UPDATE_PUBLIC_KEY\n"
    "  public-key  print the public key of PRIVATE_KEY_FILE\n"
    "  manifest    sign MANIFEST: with --files, set the digest of every \"download\"\n"
    "              entry in its section \"sha256\" from the file of the same name\n"
    "              (the URL's last segment) in DIR; raise [manifest] serial by one;\n"
    "              write the signature of the result to MANIFEST.sig\n"
    "  verify      check MANIFEST against MANIFEST.sig and KEY (base64) as the\n"
    "              launcher does: the signature, the serial, a digest for every\n"
    "              \"download\" entry and, with --files, the files in DIR\n"
    "  -h, --help  show this help and exit\n"
    "\n"
    "Exit status: 0 done (verify: the manifest would be taken); 1 failed, with the\n"
    "reason on standard error; 2 a wrong command line.\n";

// command is the first word and file the one positional word; key, publicKey and files stay empty
// unless their option was given, and ParseArguments uses that emptiness to check which options
// each command allows.
struct Arguments {
    std::string command, file, key, publicKey, files;
};

// The "download" entries of a manifest: key and URL, in file order.
std::vector<std::pair<std::string, std::string>> DownloadEntries(const std::string& manifest) {
    // Each line of the section is split only for its name; the URL is then looked up by that name
    // among the same lines.
    std::vector<std::string> lines;
    platform::SettingsFile(manifest).ReadSectionValues("download", lines);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& line : lines) {
        const std::string key = platform::NameOfLine(line);
        entries.emplace_back(key, platform::ValueOfName(lines, key));
    }
    return entries;
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    // Any status other than frsRead throws, and main prints the message and exits with
    // kExitFailed.
    if (platform::ReadFileContents(path, bytes) != platform::FileReadStatus::frsRead)
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

// The file in folder that holds the download of url, as the launcher names it.
std::string FileFor(const std::string& folder, const std::string& url) {
    // The name follows the help text, which takes the URL's last segment: folder "out" and a URL
    // ending in "/pkg/app.zip" give "out/app.zip".
    return folder + "/" + launcher::LastUrlSegment(url, "/");
}

int Keygen(const Arguments& a) {
    // symlink_status counts a dangling symbolic link as existing and does not follow it, and the
    // check runs before any key is generated.
    if (std::filesystem::exists(std::filesystem::symlink_status(a.file)))
        throw std::runtime_error(a.file + " exists already; it is not replaced");
    const launcher::Ed25519PrivateKey key = launcher::Ed25519PrivateKey::Generate();
    // The temporary file is made in the target's own folder, so the key exists under a.file only
    // once CommitAs has run.
    const std::string folder = std::filesystem::path(a.file).parent_path().string();
    platform::TTempFileStream out(folder);  // created readable by its owner only
    const std::string pem = key.Pem();
    out.WriteBuffer(pem.data(), pem.size());
    out.CommitAs(a.file);
    // Only the base64 public key goes to standard output, so it can be captured; the build hint
    // goes to standard error.
    std::printf("%s\n", launcher::Base64Encode(key.PublicKey()).c_str());
    std::fprintf(stderr, "kt-sign: the private key is in %s; build the launcher with -DKT_UPDATE_PUBLIC_KEY=%s\n",
                 a.file.c_str(), launcher::Base64Encode(key.PublicKey()).c_str());
    return kExitOk;
}

int PublicKey(const Arguments& a) {
    // Any failure to read or decode the key file throws, and main reports it under the key file's
    // name.
    const auto key = launcher::Ed25519PrivateKey::FromPem(ReadWholeFile(a.file));
    std::printf("%s\n", launcher::Base64Encode(key.PublicKey()).c_str());
    return kExitOk;
}

// Everything is read and checked before the manifest is changed, so a
// missing file or a bad serial leaves it as it was.
int SignManifest(const Arguments& a) {
    // The private key is loaded first, so a bad key file stops the command before the manifest is
    // looked at.
    const auto key = launcher::Ed25519PrivateKey::FromPem(ReadWholeFile(a.key));
    ReadWholeFile(a.file);  // a settings file that is missing would be created
    const auto entries = DownloadEntries(a.file);
    std::vector<std::pair<std::string, std::string>> digests;
    // With --files, every entry's digest is computed here and only kept in memory; without it,
    // every entry must already carry a digest in the manifest.
    for (const auto& [name, url] : entries) {
        if (!a.files.empty())
            digests.emplace_back(name, launcher::Sha256HexOfFile(FileFor(a.files, url)));
        else if (launcher::ManifestDigest(a.file, name).empty())
            throw std::runtime_error("the entry \"" + name + "\" has no SHA-256 digest; give --files DIR");
    }
    // The serial is checked before anything is written, and the maximum value is rejected because
    // adding one would wrap: "41" becomes 42, while an unparsable serial throws.
    const std::string serialText = launcher::ManifestSerialText(a.file);
    const auto serial = launcher::ParseSerial(serialText);
    if (!serial || *serial == std::numeric_limits<std::uint64_t>::max())
        throw std::runtime_error("the serial \"" + serialText + "\" cannot be raised");

    // All writes happen only after every read and check above has passed. Digests go into section
    // "sha256" under the download entry's own name.
    platform::SettingsFile manifest(a.file);
    for (const auto& [name, digest] : digests)
        manifest.WriteString("sha256", name, digest);
    manifest.WriteString("manifest", "serial", std::to_string(*serial + 1));
    const std::string signatureFile = a.file + launcher::kSignatureSuffix;
    // The file is read back after writing, so the signature covers exactly the bytes on disk,
    // raised serial and new digests included.
    if (!platform::ReplaceFileContents(signatureFile, launcher::Base64Encode(key.Sign(ReadWholeFile(a.file))) + "\n"))
        throw std::runtime_error("cannot write " + signatureFile);
    // entries.size() counts every download entry, whether its digest was just set or already
    // present.
    std::printf("%s: serial %llu, %zu entries with digests, signed in %s\n", a.file.c_str(),
                static_cast<unsigned long long>(*serial + 1), entries.size(), signatureFile.c_str());
    return kExitOk;
}

int Verify(const Arguments& a) {
    const std::string signatureFile = a.file + launcher::kSignatureSuffix;
    std::error_code error;
    // When file_size fails, error is set and the size test is skipped, so the missing or
    // unreadable file is reported by ReadWholeFile instead; an oversized file is refused before it
    // is read.
    if (std::filesystem::file_size(signatureFile, error) > launcher::kMaxSignatureSize && !error)
        throw std::runtime_error(signatureFile + " is larger than a signature");
    std::uint64_t serial = 0;
    // An empty problem string means the manifest was accepted, and serial then holds its serial
    // for the summary line.
    const std::string problem =
        launcher::SignedUpdates(a.publicKey).CheckManifest(a.file, ReadWholeFile(signatureFile), 0, serial);
    if (!problem.empty())
        throw std::runtime_error(problem);
    // The entries and digests are read only after the signature check has accepted the manifest.
    const auto entries = DownloadEntries(a.file);
    for (const auto& [name, url] : entries) {
        const std::string digest = launcher::ManifestDigest(a.file, name);
        if (digest.empty())
            throw std::runtime_error("the entry \"" + name + "\" has no SHA-256 digest");
        if (!a.files.empty()) {
            // FileDigestProblem returns an empty string when the file matches the digest; anything
            // else is the reason it does not.
            if (const std::string mismatch = launcher::FileDigestProblem(FileFor(a.files, url), digest);
                !mismatch.empty())
                throw std::runtime_error(FileFor(a.files, url) + ": " + mismatch);
        }
    }
    std::printf("%s: good signature, serial %llu, %zu entries with digests%s\n", a.file.c_str(),
                static_cast<unsigned long long>(serial), entries.size(),
                a.files.empty() ? "" : ", the files match");
    return kExitOk;
}

// Fills a from the command line; false for a wrong one.
bool ParseArguments(int argc, char** argv, Arguments& a) {
    // argv[0], the program name, is left out.
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty())
        return false;
    a.command = words[0];
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // value points to the field the option fills, or is null for a word that is not one of the
        // three options.
        std::string* value = words[i] == "--key"          ? &a.key
                             : words[i] == "--public-key" ? &a.publicKey
                             : words[i] == "--files"      ? &a.files
                                                          : nullptr;
        // An option takes the next word as its value, and a repeated option keeps the last one. An
        // option in last place, or any other word starting with "-" (a lone "-" included), makes
        // the command line wrong.
        if (value && i + 1 < words.size())
            *value = words[++i];
        else if (value || words[i].starts_with("-"))
            return false;
        else
            positional.push_back(words[i]);
    }
    // Every command takes exactly one positional word: the key file for keygen and public-key, the
    // manifest for the others.
    if (positional.size() != 1)
        return false;
    a.file = positional[0];
    // keygen and public-key allow no options; manifest needs --key and refuses --public-key;
    // verify is the reverse. --files is optional for both.
    const bool keyFileOnly = a.key.empty() && a.publicKey.empty() && a.files.empty();
    if (a.command == "keygen" || a.command == "public-key")
        return keyFileOnly;
    if (a.command == "manifest")
        return !a.key.empty() && a.publicKey.empty();
    if (a.command == "verify")
        return !a.publicKey.empty() && a.key.empty();
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is shown only when it is the sole argument; "-h" after a command is rejected by
    // ParseArguments as an unknown option.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    Arguments a;
    if (!ParseArguments(argc, argv, a)) {
        std::fputs("kt-sign: wrong command line. Try 'kt-sign --help' for more information.\n", stderr);
        return kExitUsage;
    }
    try {
        if (a.command == "keygen")
            return Keygen(a);
        if (a.command == "public-key")
            return PublicKey(a);
        if (a.command == "manifest")
            return SignManifest(a);
        // ParseArguments accepts only four commands, so any command reaching this line is verify.
        return Verify(a);
    } catch (const std::exception& e) {
        // The message is prefixed with a.file, which for keygen and public-key is the key file.
        std::fprintf(stderr, "kt-sign: %s: %s\n", a.file.c_str(), e.what());
        return kExitFailed;
    }
}
