// Zip archives for the tests, made at test time by real zip writers (zip,
// 7zz), and the helpers to damage them, extract them and compare trees.
//
// Each fixture is made once per test program run, in a folder that lives
// until the program ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "TempDir.h"
#include "archive/AbUnZipper.h"

namespace ziptest {

namespace fs = std::filesystem;

// The fixture folder of this program run.
inline testsupport::TempDir& FixtureRoot() {
    static testsupport::TempDir root;
    return root;
}

inline void RunOrThrow(const std::string& aCommand) {
    const testsupport::CommandResult result = testsupport::RunCommand(aCommand);
    if (result.exitCode != 0)
        throw std::runtime_error("command failed: " + aCommand + "\n" + result.output);
}

inline void MakeFile(const std::string& aPath, const std::string& aBytes, unsigned aMode = 0644) {
    fs::create_directories(fs::path(aPath).parent_path());
    testsupport::WriteFile(aPath, aBytes);
    fs::permissions(aPath, static_cast<fs::perms>(aMode));
}

// Text that compresses well, and bytes that do not.
inline std::string Compressible(std::size_t aSize) {
    std::string text;
    for (int i = 0; text.size() < aSize; ++i)
        text += "line " + std::to_string(i) + " of some compressible text\n";
    text.resize(aSize);
    return text;
}

inline std::string Incompressible(std::size_t aSize, std::uint32_t aSeed = 1) {
    std::string bytes(aSize, '\0');
    for (char& c : bytes) {
        aSeed = aSeed * 1664525u + 1013904223u;
        c = static_cast<char>(aSeed >> 24);
    }
    return bytes;
}

// The sample tree: folders, an empty folder, names in several scripts,
// empty, small, compressible and incompressible files, several modes.
inline const std::string& SampleTree() {
    static const std::string tree = [] {
        const std::string root = FixtureRoot() / "tree";
        MakeFile(root + "/readme.txt", "hello\n");
        MakeFile(root + "/empty.dat", "");
        MakeFile(root + "/docs/guide.txt", Compressible(600000));
        MakeFile(root + "/docs/private.txt", "secret\n", 0600);
        MakeFile(root + "/docs/read-only.txt", "fixed\n", 0444);
        MakeFile(root + "/bin/run.sh", "#!/bin/sh\necho run\n", 0755);
        MakeFile(root + "/data/noise.bin", Incompressible(300000));
        MakeFile(root + "/data/deep/er/still.txt", Compressible(70000));
        MakeFile(root + "/h\xC3\xA9llo w\xC3\xB6rld.txt", "unicode\n");
        MakeFile(root + "/\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt", "cjk\n");
        fs::create_directories(root + "/empty-folder");
        return root;
    }();
    return tree;
}

// A fixture made once: aMake(path) writes the archive at path.
template <typename Make>
const std::string& Fixture(const std::string& aName, Make aMake) {
    static std::map<std::string, std::string> made;
    auto found = made.find(aName);
    if (found == made.end()) {
        const std::string path = FixtureRoot() / aName;
        aMake(path);
        found = made.emplace(aName, path).first;
    }
    return found->second;
}

// The archives of old and commercial writers kept with the tests.
inline std::string LegacyFixture(const std::string& aName) {
    return std::string(KT_SOURCE_DIR) + "/tests/archive/fixtures/legacy/" + aName;
}

// Zips the sample tree with Info-ZIP zip and the given options.
inline std::string ZipTree(const std::string& aName, const std::string& aOptions) {
    return Fixture(aName, [&](const std::string& aPath) {
        RunOrThrow("cd " + testsupport::ShellQuote(SampleTree()) + " && zip -q -r " + aOptions + " " +
            testsupport::ShellQuote(aPath) + " .");
    });
}

// --- Reading and changing archive bytes -------------------------------------

inline std::string ReadBytes(const std::string& aPath) { return testsupport::ReadFile(aPath); }
inline void WriteBytes(const std::string& aPath, const std::string& aBytes) { testsupport::WriteFile(aPath, aBytes); }

inline std::uint32_t Le32(const std::string& aBytes, std::size_t aPos) {
    return static_cast<std::uint8_t>(aBytes[aPos]) | static_cast<std::uint8_t>(aBytes[aPos + 1]) << 8 |
           static_cast<std::uint8_t>(aBytes[aPos + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(aBytes[aPos + 3])) << 24;
}

inline void PutLe16(std::string& aBytes, std::size_t aPos, std::uint16_t aValue) {
    aBytes[aPos] = static_cast<char>(aValue);
    aBytes[aPos + 1] = static_cast<char>(aValue >> 8);
}

inline void PutLe32(std::string& aBytes, std::size_t aPos, std::uint32_t aValue) {
    for (int i = 0; i < 4; ++i)
        aBytes[aPos + i] = static_cast<char>(aValue >> (8 * i));
}

// The offset of the central directory header of the item named aName.
inline std::size_t CentralHeaderOf(const std::string& aBytes, const std::string& aName) {
    for (std::size_t pos = aBytes.find("PK\x01\x02"); pos != std::string::npos; pos = aBytes.find("PK\x01\x02", pos + 1)) {
        const std::size_t nameLength = static_cast<std::uint8_t>(aBytes[pos + 28]) | static_cast<std::uint8_t>(aBytes[pos + 29]) << 8;
        if (aBytes.compare(pos + 46, nameLength, aName) == 0 && nameLength == aName.size())
            return pos;
    }
    throw std::runtime_error("no central header for " + aName);
}

// Where the data of the item named aName starts in the archive, and its
// compressed size (from its central header).
struct TDataPlace {
    std::size_t offset;
    std::size_t size;
};

inline TDataPlace DataOf(const std::string& aBytes, const std::string& aName) {
    const std::size_t central = CentralHeaderOf(aBytes, aName);
    const std::size_t local = Le32(aBytes, central + 42);
    const auto le16 = [&](std::size_t aPos) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(aBytes[aPos]) | static_cast<std::uint8_t>(aBytes[aPos + 1]) << 8);
    };
    return {local + 30 + le16(local + 26) + le16(local + 28), Le32(aBytes, central + 20)};
}

// The offset of the end-of-central-directory record.
inline std::size_t EndRecordOf(const std::string& aBytes) { return aBytes.rfind("PK\x05\x06"); }

// Replaces every occurrence of aFrom (a name) by aTo of the same length.
inline std::string ReplaceName(std::string aBytes, const std::string& aFrom, const std::string& aTo) {
    if (aFrom.size() != aTo.size())
        throw std::runtime_error("names must have the same length");
    for (std::size_t pos = aBytes.find(aFrom); pos != std::string::npos; pos = aBytes.find(aFrom, pos + aTo.size()))
        aBytes.replace(pos, aTo.size(), aTo);
    return aBytes;
}

// --- Comparing trees --------------------------------------------------------

struct TEntry {
    bool folder = false;
    bool link = false;
    std::string bytes;  // a link's target
    unsigned mode = 0;
    std::int64_t mtime = 0;
};

inline std::map<std::string, TEntry> ReadTree(const std::string& aRoot) {
    std::map<std::string, TEntry> tree;
    for (const auto& entry : fs::recursive_directory_iterator(aRoot)) {
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        TEntry e;
        e.folder = S_ISDIR(info.st_mode);
        e.link = S_ISLNK(info.st_mode);
        e.mode = info.st_mode & 07777;
        e.mtime = info.st_mtime;
        if (e.link)
            e.bytes = fs::read_symlink(entry.path()).string();
        else if (!e.folder)
            e.bytes = testsupport::ReadFile(entry.path().string());
        // Lexically: fs::relative would resolve links to where they point.
        tree[entry.path().lexically_relative(aRoot).string()] = std::move(e);
    }
    return tree;
}

// Every name below aRoot, one a line: folders with a "/", links with their
// target.
inline std::string Listing(const std::string& aRoot) {
    std::string names;
    for (const auto& [name, entry] : ReadTree(aRoot))
        names += name + (entry.folder ? "/" : "") + (entry.link ? " -> " + entry.bytes : "") + "\n";
    return names;
}

inline unsigned Umask() {
    const mode_t old = umask(022);
    umask(old);
    return old;
}

// Our extraction must hold the same names, kinds and bytes as unzip's, the
// same modes less the umask (unzip ignores it for files), and times within
// the two seconds that MS-DOS times resolve. Links must have the same
// targets; their own modes and times mean nothing (unzip leaves a link's
// time at the moment it made it).
inline void ExpectSameTree(const std::string& aOurs, const std::string& aTheirs) {
    const auto ours = ReadTree(aOurs);
    const auto theirs = ReadTree(aTheirs);
    std::string ourNames, theirNames;
    for (const auto& [name, entry] : ours)
        ourNames += name + "\n";
    for (const auto& [name, entry] : theirs)
        theirNames += name + "\n";
    ASSERT_EQ(ourNames, theirNames);
    for (const auto& [name, want] : theirs) {
        const TEntry& got = ours.at(name);
        EXPECT_EQ(got.folder, want.folder) << name;
        EXPECT_EQ(got.link, want.link) << name;
        EXPECT_TRUE(got.bytes == want.bytes) << name << ": contents differ";
        if (want.link)
            continue;
        EXPECT_EQ(got.mode, want.mode & ~Umask()) << name;
        EXPECT_LE(std::abs(got.mtime - want.mtime), 2) << name;
    }
}

// The same names, kinds and bytes, whatever the times and modes.
inline void ExpectSameFiles(const std::string& aOurs, const std::string& aTheirs) {
    const auto ours = ReadTree(aOurs);
    EXPECT_EQ(Listing(aOurs), Listing(aTheirs));
    for (const auto& [name, entry] : ReadTree(aTheirs))
        EXPECT_TRUE(ours.count(name) && ours.at(name).bytes == entry.bytes) << name << ": contents differ";
}

inline std::string UnzipWithInfoZip(const std::string& aArchive, const std::string& aFolder,
                                    const std::string& aPassword = "") {
    const std::string password = aPassword.empty() ? "" : "-P " + testsupport::ShellQuote(aPassword) + " ";
    const testsupport::CommandResult result = testsupport::RunCommand(
        "unzip -qq -o " + password + testsupport::ShellQuote(aArchive) + " -d " + testsupport::ShellQuote(aFolder));
    // Status 1 is a warning (for example about a self-extractor's stub).
    if (result.exitCode != 0 && result.exitCode != 1)
        throw std::runtime_error("unzip failed on " + aArchive + ":\n" + result.output);
    return aFolder;
}

// A test name from a case's description: letters and digits kept, the
// rest made "_".
template <typename Case>
std::string ParamName(const ::testing::TestParamInfo<Case>& aInfo) {
    std::string name;
    for (const char c : std::string(aInfo.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// --- Extracting with the unzipper -------------------------------------------

struct TExtraction {
    std::vector<std::string> failed;  // "name: message" per failed item
};

// Extracts like the launcher does: every item, folders restored; for
// gzip and bzip2 files holding a tar, the tar's items.
inline TExtraction ExtractAll(const std::string& aArchive, const std::string& aFolder, const std::string& aMask = "*.*") {
    TExtraction result;
    archive::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    unzipper.SetTarAutoHandle(true);  // a tar inside gzip or bzip2: its items
    unzipper.SetFileName(aArchive);
    unzipper.SetBaseDirectory(aFolder);
    unzipper.OnProcessItemFailure = [&](archive::TObject&, archive::TAbArchiveItem& aItem, archive::TAbProcessType,
                                        archive::TAbErrorClass, std::int32_t) {
        result.failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
    };
    unzipper.ExtractFiles(aMask);
    EXPECT_EQ(static_cast<std::size_t>(unzipper.FailureCount()), result.failed.size());
    return result;
}

inline std::string Joined(const std::vector<std::string>& aLines) {
    std::string text;
    for (const std::string& line : aLines)
        text += line + "\n";
    return text;
}

// Extracts a damaged copy of an archive (aBytes): the item named aItem
// either fails, leaving no file, or comes out exactly as aGood. Returns
// whether it failed.
inline bool DamagedItemFails(const std::string& aBytes, const std::string& aItem, const std::string& aGood) {
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", aBytes);
    fs::create_directories(dir / "out");
    const TExtraction extraction = ExtractAll(dir / "x.zip", dir / "out", aItem);
    const std::string path = dir / ("out/" + aItem);
    if (extraction.failed.empty()) {
        EXPECT_TRUE(testsupport::ReadFile(path) == aGood) << "damaged data reported as a success";
        return false;
    }
    EXPECT_EQ(extraction.failed.size(), 1u) << Joined(extraction.failed);
    EXPECT_EQ(Listing(dir / "out").find(fs::path(aItem).filename().string()), std::string::npos) << Listing(dir / "out");
    return true;
}

}  // namespace ziptest
