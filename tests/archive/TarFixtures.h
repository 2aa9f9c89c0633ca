// Tar, gzip and bzip2 files for the tests: trees archived at test time by
// GNU tar, bsdtar, gzip and bzip2, GNU tar's own extraction as the oracle,
// and a small tar writer for headers that no real tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZipFixtures.h"

namespace tartest {

using namespace ziptest;
using testsupport::ShellQuote;

// The sample tree plus what only tar keeps: symbolic links (one with a
// target longer than a header holds), a hard link, and, below long/, a
// path and a name longer than the ustar fields.
inline const std::string& TarTree() {
    static const std::string tree = [] {
        const std::string root = FixtureRoot() / "tar-tree";
        RunOrThrow("cp -a " + ShellQuote(SampleTree()) + " " + ShellQuote(root));
        fs::create_directories(root + "/links");
        fs::create_symlink("../readme.txt", root + "/links/to-readme");
        fs::create_symlink("../data", root + "/links/to-data");
        fs::create_hard_link(root + "/docs/guide.txt", root + "/links/hard-guide.txt");
        const std::string deep = root + "/long/" + std::string(120, 'd') + "/" + std::string(60, 'e');
        MakeFile(deep + "/" + std::string(150, 'n') + ".txt", "a long way down\n");
        fs::create_symlink(std::string(120, 'd') + "/" + std::string(60, 'e') + "/" + std::string(150, 'n') + ".txt",
                           root + "/long/far-link");
        return root;
    }();
    return tree;
}

// Runs aCommand in TarTree() with OUT standing for the archive's path.
inline const std::string& TarFixture(const std::string& aName, const std::string& aCommand) {
    return Fixture(aName, [&](const std::string& aPath) {
        std::string command = aCommand;
        for (std::size_t at = command.find("OUT"); at != std::string::npos; at = command.find("OUT", at + 1))
            command.replace(at, 3, ShellQuote(aPath));
        RunOrThrow("cd " + ShellQuote(TarTree()) + " && " + command);
    });
}

// GNU tar's extraction, with the umask applied as ours applies it.
inline void ExtractWithGnuTar(const std::string& aArchive, const std::string& aFolder) {
    fs::create_directories(aFolder);
    RunOrThrow("tar -xf " + ShellQuote(aArchive) + " -C " + ShellQuote(aFolder) +
               " --no-same-owner --no-same-permissions");
}

// --- A tar writer for hand-made headers -------------------------------------

struct TTarEntry {
    std::string name;
    char type = '0';
    std::string data;
    std::string link;
    unsigned mode = 0644;
    bool longName = false;  // name in a GNU "L" record, else pax "path" when paxPath
    bool paxPath = false;
};

inline std::string Octal(std::uint64_t aValue, std::size_t aWidth) {
    std::string text(aWidth - 1, '0');
    for (std::size_t i = aWidth - 1; i-- > 0; aValue >>= 3)
        text[i] = static_cast<char>('0' + (aValue & 7));
    return text + '\0';
}

inline void SetChecksum(std::string& aBlock) {
    aBlock.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char c : aBlock)
        sum += static_cast<unsigned char>(c);
    aBlock.replace(148, 8, Octal(sum, 7) + ' ');
}

// One ustar header block; names longer than the field are cut.
inline std::string TarHeader(const std::string& aName, char aType, std::uint64_t aSize, const std::string& aLink = "",
                             unsigned aMode = 0644) {
    std::string block(512, '\0');
    block.replace(0, std::min<std::size_t>(aName.size(), 100), aName.substr(0, 100));
    block.replace(100, 8, Octal(aMode, 8));
    block.replace(108, 8, Octal(0, 8));
    block.replace(116, 8, Octal(0, 8));
    block.replace(124, 12, Octal(aSize, 12));
    block.replace(136, 12, Octal(1700000000, 12));
    block[156] = aType;
    block.replace(157, std::min<std::size_t>(aLink.size(), 100), aLink.substr(0, 100));
    block.replace(257, 8, std::string("ustar\0" "00", 8));
    SetChecksum(block);
    return block;
}

inline std::string Padded(const std::string& aData) {
    return aData + std::string((512 - aData.size() % 512) % 512, '\0');
}

inline std::string BuildTar(const std::vector<TTarEntry>& aEntries) {
    std::string tar;
    for (const TTarEntry& e : aEntries) {
        if (e.longName)
            tar += TarHeader("././@LongLink", 'L', e.name.size() + 1) + Padded(e.name + '\0');
        if (e.paxPath) {
            std::string record = " path=" + e.name + "\n";
            std::size_t length = record.size() + 1;
            while (std::to_string(length).size() + record.size() != length)
                ++length;
            record = std::to_string(length) + record;
            tar += TarHeader("PaxHeader", 'x', record.size()) + Padded(record);
        }
        tar += TarHeader(e.longName || e.paxPath ? "placeholder" : e.name, e.type, e.data.size(), e.link, e.mode) +
               Padded(e.data);
    }
    return tar + std::string(1024, '\0');
}

}  // namespace tartest
