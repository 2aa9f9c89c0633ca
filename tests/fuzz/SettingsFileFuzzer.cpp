// The settings file reader on any file contents: reads never fail, and a
// write changes the one value it is asked to change and nothing that the
// reads saw before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/SettingsFile.h"

namespace {

// The section names the launcher reads, and one that files rarely have.
const char* const kSections[] = {"download", "execute", "execute-java", "Version", "fuzz"};

struct Seen {
    std::vector<std::vector<std::string>> values;
    std::vector<bool> present;
};

Seen ReadAll(const platform::SettingsFile& aFile) {
    Seen seen;
    for (const char* section : kSections) {
        std::vector<std::string> lines;
        aFile.ReadSectionValues(section, lines);
        for (const std::string& key : aFile.ReadSectionKeys(section))
            lines.push_back(aFile.ReadString(section, key, "\x01missing"));
        seen.values.push_back(std::move(lines));
        seen.present.push_back(aFile.HasSection(section));
    }
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static testsupport::TempDir folder;
    const std::string name = folder / "settings.ini";
    testsupport::WriteFile(name, std::string(reinterpret_cast<const char*>(aData), aSize));
    platform::SettingsFile file(name);
    const Seen before = ReadAll(file);

    // A write of a key that no read above looked at.
    const std::string value = "written value";
    try {
        file.WriteString("fuzz", "kt-fuzz-key", value);
    } catch (const platform::EIniFileException&) {
        return 0;  // a file that cannot take the value as written is left alone
    }
    if (file.ReadString("fuzz", "kt-fuzz-key", "") != value)
        std::abort();
    // Everything else reads as before; the written section may have gained the key.
    Seen after = ReadAll(file);
    const std::size_t fuzz = std::size(kSections) - 1;
    for (std::size_t i = 0; i < fuzz; ++i)
        if (after.values[i] != before.values[i] || after.present[i] != before.present[i])
            std::abort();
    return 0;
}
