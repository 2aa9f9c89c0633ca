// kt-unzip: extracts, lists or tests the items of a zip archive, built on
// the TAbUnZipper component.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/AbUnZipper.h"
#include "archive/AbZipItem.h"
#include "platform/FileUtils.h"

namespace {

constexpr int kExitOk = 0, kExitItemsFailed = 1, kExitError = 2;

const char* const kHelp =
    "Usage: kt-unzip [-l | -t] [-q] [-d DIR] [-x MASK]... [-P PASSWORD] ARCHIVE [MASK]...\n"
    "Extract, list or test the items of a zip archive.\n"
    "\n"
    "  -d DIR       extract below DIR, creating it if needed (default: the current folder)\n"
    "  -l           list the items: size, date and time, method and name\n"
    "  -t           test the items: decode each one and check its size and CRC-32,\n"
    "               writing nothing\n"
    "  -x MASK      leave out the items that match MASK (may be given several times)\n"
    "  -P PASSWORD  password for encrypted items\n"
    "  -q           quiet: print only failures\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "MASKs select items by name with the wildcards * and ?, ignoring the case of\n"
    "ASCII letters; without a MASK every item is selected. A mask without a folder\n"
    "matches the file part of names in any folder ('*.txt'); a mask with a folder\n"
    "('docs/*.txt') matches names in exactly that folder. Quote masks so that the\n"
    "shell does not expand them.\n"
    "\n"
    "Existing files are replaced. Every file is written under a temporary name and\n"
    "takes its own name only after its size and CRC-32 checked out, so a damaged\n"
    "item never leaves a partial file or destroys an older copy. Item names cannot\n"
    "lead outside DIR: names with '..' parts fail.\n"
    "\n"
    "Each item that fails is reported on standard error, and the others are still\n"
    "processed. Exit status: 0 when every selected item succeeded, 1 when some\n"
    "items failed, 2 when the archive could not be opened or the command line is\n"
    "wrong.\n";

struct TOptions {
    enum { Extract, List, Test } mode = Extract;
    bool quiet = false;
    std::string directory;
    std::string archive;
    std::string password;
    std::string masks;       // ";"-separated, as the component takes them
    std::string exclusions;
};

void AppendMask(std::string& aList, const std::string& aMask) {
    if (!aList.empty())
        aList += ';';
    aList += aMask;
}

// False (after printing why) for a wrong command line; aExit is set when
// the program should end at once.
bool ParseArguments(int argc, char** argv, TOptions& aOptions, int& aExit) {
    aExit = -1;
    const auto valueOf = [&](int& i, const char* aOption) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kt-unzip: option %s needs a value\n", aOption);
            return nullptr;
        }
        return argv[++i];
    };
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (aOptions.archive.empty())
                aOptions.archive = arg;
            else
                AppendMask(aOptions.masks, arg);
            continue;
        }
        const char* value = nullptr;
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            aExit = kExitOk;
            return true;
        } else if (arg == "-l") {
            aOptions.mode = TOptions::List;
        } else if (arg == "-t") {
            aOptions.mode = TOptions::Test;
        } else if (arg == "-q") {
            aOptions.quiet = true;
        } else if (arg == "-d" || arg == "-x" || arg == "-P") {
            if (!(value = valueOf(i, arg.c_str())))
                return false;
            if (arg == "-d")
                aOptions.directory = value;
            else if (arg == "-x")
                AppendMask(aOptions.exclusions, value);
            else
                aOptions.password = value;
        } else {
            std::fprintf(stderr, "kt-unzip: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (aOptions.archive.empty()) {
        std::fputs("kt-unzip: no archive given\n", stderr);
        return false;
    }
    if (aOptions.masks.empty())
        aOptions.masks = "*";
    return true;
}

const char* MethodName(std::uint8_t aMethod) {
    switch (aMethod) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: case 3: case 4: case 5: return "Reduced";
    case 6: return "Imploded";
    case 8: return "Deflate";
    case 9: return "Defl64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 97: return "WavPack";
    case 98: return "PPMd";
    default: return "Unknown";
    }
}

bool Selected(const archive::TAbArchiveItem& aItem, const TOptions& aOptions) {
    return aItem.MatchesStoredNameEx(aOptions.masks) &&
           (aOptions.exclusions.empty() || !aItem.MatchesStoredNameEx(aOptions.exclusions));
}

void ListItems(const archive::TAbUnZipper& aUnZipper, const TOptions& aOptions) {
    std::printf("  Length      Date    Time   Method   Name\n");
    std::printf("---------  ---------- -----  -------  ----\n");
    std::int64_t total = 0;
    int count = 0;
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        const auto& item = static_cast<const archive::TAbZipItem&>(aUnZipper.Items(i));
        if (!Selected(item, aOptions))
            continue;
        const unsigned date = item.LastModFileDate(), time = item.LastModFileTime();
        std::printf("%9" PRId64 "  %04u-%02u-%02u %02u:%02u  %-7s  %s\n", item.UncompressedSize(), (date >> 9) + 1980,
                    (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, MethodName(item.CompressionMethod()),
                    item.FileName().c_str());
        total += item.UncompressedSize();
        ++count;
    }
    std::printf("---------                            -------\n");
    std::printf("%9" PRId64 "                            %d %s\n", total, count, count == 1 ? "item" : "items");
}

int TestItems(archive::TAbUnZipper& aUnZipper, const TOptions& aOptions) {
    int failed = 0;
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        archive::TAbArchiveItem& item = aUnZipper.Items(i);
        if (!Selected(item, aOptions))
            continue;
        aUnZipper.ClearTags();
        item.SetTagged(true);
        try {
            aUnZipper.TestTaggedItems();
            if (!aOptions.quiet)
                std::printf("    testing: %-40s OK\n", item.FileName().c_str());
        } catch (const std::exception& e) {
            ++failed;
            std::fprintf(stderr, "kt-unzip: %s: %s\n", item.FileName().c_str(), e.what());
        }
    }
    if (!aOptions.quiet) {
        if (failed == 0)
            std::printf("No errors detected in %s.\n", aOptions.archive.c_str());
        else
            std::printf("%d %s failed the test in %s.\n", failed, failed == 1 ? "item" : "items",
                        aOptions.archive.c_str());
    }
    return failed == 0 ? kExitOk : kExitItemsFailed;
}

int ExtractItems(archive::TAbUnZipper& aUnZipper, const TOptions& aOptions) {
    if (!aOptions.quiet) {
        aUnZipper.OnConfirmProcessItem = [](archive::TObject&, archive::TAbArchiveItem& aItem, archive::TAbProcessType,
                                            bool&) {
            std::printf("%12s: %s\n", aItem.IsDirectory() ? "creating" : "extracting", aItem.FileName().c_str());
        };
    }
    aUnZipper.OnProcessItemFailure = [&aUnZipper](archive::TObject&, archive::TAbArchiveItem& aItem,
                                                  archive::TAbProcessType, archive::TAbErrorClass, std::int32_t) {
        std::fprintf(stderr, "kt-unzip: %s: %s\n", aItem.FileName().c_str(),
                     aUnZipper.Archive()->ItemFailureText().c_str());
    };
    aUnZipper.ExtractFilesEx(aOptions.masks, aOptions.exclusions);
    return aUnZipper.FailureCount() == 0 ? kExitOk : kExitItemsFailed;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    int exitNow = -1;
    if (!ParseArguments(argc, argv, options, exitNow)) {
        std::fputs("Try 'kt-unzip --help' for more information.\n", stderr);
        return kExitError;
    }
    if (exitNow >= 0)
        return exitNow;

    archive::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    unzipper.SetPassword(options.password);
    try {
        unzipper.SetFileName(options.archive);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kt-unzip: cannot open %s: %s\n", options.archive.c_str(), e.what());
        return kExitError;
    }
    try {
        switch (options.mode) {
        case TOptions::List:
            ListItems(unzipper, options);
            return kExitOk;
        case TOptions::Test:
            return TestItems(unzipper, options);
        case TOptions::Extract:
            break;
        }
        const std::string directory = options.directory.empty() ? "." : options.directory;
        if (!platform::DirectoryExists(directory) && !platform::ForceDirectories(directory)) {
            std::fprintf(stderr, "kt-unzip: cannot create folder %s\n", directory.c_str());
            return kExitError;
        }
        unzipper.SetBaseDirectory(directory);
        return ExtractItems(unzipper, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kt-unzip: %s: %s\n", options.archive.c_str(), e.what());
        return kExitError;
    }
}
