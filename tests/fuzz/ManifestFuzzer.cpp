// What the launcher reads from the update server besides files: the
// manifest, its signature file, and the URLs the manifest lists, whose
// last segments become file names in the work folder. Input: a settings
// byte, the signature text up to the first line feed, then the manifest.
// Settings bit 0 signs the manifest with the test key in place of the
// text, so that the checks behind the signature run too; bits 1-7 are the
// serial taken before.
//
// A signature only the key's holder could make is never taken, an accepted
// serial is the manifest's own, and no name taken from a URL or an entry to
// start leaves the work folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TempDir.h"
#include "launcher/Ed25519.h"
#include "launcher/SignedUpdates.h"
#include "launcher/UrlNames.h"
#include "platform/SettingsFile.h"
#include "platform/StringList.h"

namespace {

const std::filesystem::path kWork = "/work";

// Whether a path below the work folder stays there (the folder itself
// included), by its text alone.
bool StaysInWork(const std::string& relative) {
    const std::filesystem::path inside = (kWork / relative).lexically_normal().lexically_relative(kWork);
    return !inside.empty() && *inside.begin() != "..";
}

// Whether a name is that of a file directly in the work folder.
bool DirectlyInWork(const std::string& name) {
    return (kWork / name).lexically_normal().parent_path() == kWork;
}

void CheckSerialText(const std::string& text) {
    const std::optional<std::uint64_t> serial = launcher::ParseSerial(text);
    if (!serial)
        return;
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    if (std::to_string(*serial) != text.substr(first))
        std::abort();
}

void CheckDownloadEntries(const std::string& manifest) {
    std::vector<std::string> lines;
    platform::SettingsFile(manifest).ReadSectionValues("download", lines);
    for (const std::string& line : lines) {
        const std::string key = platform::NameOfLine(line);
        const std::string url = platform::ValueOfName(lines, key);
        const std::string digest = launcher::ManifestDigest(manifest, key);
        if (!digest.empty() &&
            (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos))
            std::abort();
        const std::string name = launcher::LastUrlSegment(url, "/");
        if (!launcher::IsPlainFileName(name))
            continue;
        const std::string versionFile = launcher::VersionFileName(url);
        if (!DirectlyInWork(name) || !launcher::IsPlainFileName(versionFile) || !DirectlyInWork(versionFile))
            std::abort();
    }
}

void CheckStartEntries(const std::string& manifest) {
    for (const char* section : {"execute", "execute-java"}) {
        std::vector<std::string> lines;
        platform::SettingsFile(manifest).ReadSectionValues(section, lines);
        for (const std::string& line : lines) {
            const std::string file = platform::ValueOfName(lines, platform::NameOfLine(line));
            if (launcher::IsInWorkFolder(file) && !StaysInWork(file))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static testsupport::TempDir folder;
    static const launcher::Ed25519PrivateKey key = launcher::Ed25519PrivateKey::FromSeed(std::string(32, '\x4b'));
    static const launcher::SignedUpdates signing(launcher::Base64Encode(key.PublicKey()));
    if (aSize < 1)
        return 0;
    const std::uint8_t settings = aData[0];
    const std::string_view rest(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
    const std::size_t lineEnd = std::min(rest.find('\n'), rest.size());
    const std::string_view bytes = rest.substr(std::min(lineEnd + 1, rest.size()));
    const std::string manifest = folder / "download.ini";
    testsupport::WriteFile(manifest, std::string(bytes));

    const bool signedHere = settings & 1;
    const std::string signature = signedHere ? launcher::Base64Encode(key.Sign(bytes)) : std::string(rest.substr(0, lineEnd));
    const std::uint64_t accepted = settings >> 1;
    std::uint64_t serial = ~std::uint64_t(0);
    const std::string problem = signing.CheckManifest(manifest, signature, accepted, serial);
    const std::string serialText = launcher::ManifestSerialText(manifest);
    if (problem.empty() && (!signedHere || launcher::ParseSerial(serialText) != serial || serial < accepted))
        std::abort();
    CheckSerialText(serialText);
    if (const std::optional<std::string> decoded = launcher::Base64Decode(signature);
        decoded && launcher::Base64Decode(launcher::Base64Encode(*decoded)) != decoded)
        std::abort();

    CheckDownloadEntries(manifest);
    CheckStartEntries(manifest);
    return 0;
}
