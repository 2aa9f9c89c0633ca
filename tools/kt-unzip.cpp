// kt-unzip: extracts, lists or tests the items of a zip, tar, gzip or
// bzip2 archive (a tar inside gzip or bzip2 included), built on the
// TAbUnZipper component, with the options, messages and exit status that
// users of command-line unzip tools expect.
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/AbCharset.h"
#include "archive/AbBzip2Archive.h"
#include "archive/AbExceptions.h"
#include "archive/AbGzipArchive.h"
#include "archive/AbPaths.h"
#include "archive/AbTarArchive.h"
#include "archive/AbUnZipper.h"
#include "archive/AbZipItem.h"
#include "archive/AbZipTimes.h"
#include "platform/InterruptCleanup.h"
#include "platform/SecureWipe.h"
#include "platform/TerminalPassword.h"

namespace {

// kExitNoMatch is returned only when no item failed: item failures take precedence in Run.
constexpr int kExitOk = 0, kExitItemsFailed = 1, kExitError = 2, kExitNoMatch = 11;

const char* const kHelp =
    "Usage: kt-unzip [-l | -t] [-q] [-j N] [-d DIR] [-P PASSWORD] ARCHIVE [MASK]... [-x MASK...]\n"
    "Extract, list or test the items of an archive: zip, tar (ustar, GNU, pax),\n"
    "gzip (.gz, .tar.gz, .tgz) or bzip2 (.bz2, .tar.bz2, .tbz2). The type is\n"
    "read from the contents, whatever the name says; a tar inside gzip or bzip2\n"
    "is unpacked and its items are extracted.\n"
    "\n"
    "  -d DIR       extract below DIR, creating it if needed (default: the current folder)\n"
    "  -l           list the items: size, date and time, method (for tar: the\n"
    "               kind of item) and name (a '*' after the method marks an\n"
    "               encrypted item)\n"
    "  -t           test the items: decode each one and check its size and CRC-32,\n"
    "               writing nothing (tar: the header checksum and that the data\n"
    "               is complete; gzip: every member's CRC-32 and size)\n"
    "  -x MASK...   leave out the items that match any MASK; the masks run up to the\n"
    "               next option (before the ARCHIVE, -x takes one mask)\n"
    "  -P PASSWORD  password for encrypted items (without it, kt-unzip asks on the\n"
    "               terminal when an item needs one)\n"
    "  -q           quiet: print only failures\n"
    "  -j N         decode the items of a zip archive on N threads (default: one\n"
    "               per processor); messages still come in the archive's order,\n"
    "               and encrypted items are decoded one at a time\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "MASKs select items by their whole name: * matches any run of characters,\n"
    "'/' included, and ? any one character; the case of ASCII letters is\n"
    "ignored. 'docs/*' selects everything below docs/, '*.txt' every .txt file in\n"
    "any folder. Without a MASK every item is selected. Quote masks so that the\n"
    "shell does not expand them.\n"
    "\n"
    "Existing files are replaced. Every file is written without a name (or under a\n"
    "temporary one) and takes its own name only after its size and CRC-32 checked\n"
    "out, so a damaged item never leaves a partial file or destroys an older copy;\n"
    "an interrupt (Ctrl-C) removes a temporary file too. Item names cannot lead\n"
    "outside DIR: names with '..' parts fail, and so do symbolic and hard links\n"
    "that point outside DIR and items whose way runs through a symbolic link;\n"
    "devices and FIFOs in a tar are never created.\n"
    "\n"
    "Each item that fails is reported on standard error, and the others are still\n"
    "processed. Exit status: 0 when every selected item succeeded; 1 when some\n"
    "items failed or the archive is damaged (what could be read was processed);\n"
    "2 when the archive could not be opened, an extraction could not go on, or\n"
    "the command line is wrong; 11 when a MASK matched no item.\n";

// masks are the words after the archive name; exclusions come from -x.
struct TOptions {
    enum { Extract, List, Test } mode = Extract;
    bool quiet = false;
    // Run replaces 0 with ProcessorsAvailable() when extracting.
    int threads = 0;  // 0: one per processor
    std::string directory;
    std::string archive;
    std::string password;
    std::vector<std::string> masks;
    std::vector<std::string> exclusions;
};

// Names and messages come from the archive: never let them reach the
// terminal raw.
std::string Shown(const std::string& aText) { return archive::PrintableText(aText); }

// Both the subject and the message are passed through Shown, since either may come from the
// archive.
void Complain(const std::string& aSubject, const std::string& aMessage) {
    std::fprintf(stderr, "kt-unzip: %s: %s\n", Shown(aSubject).c_str(), Shown(aMessage).c_str());
}

// False (after printing why) for a wrong command line; aExit is set when
// the program should end at once.
bool ParseArguments(int argc, char** argv, TOptions& aOptions, int& aExit) {
    // -1 means "go on"; main exits at once only when aExit is 0 or more, which only the help
    // option sets.
    aExit = -1;
    // A lone "-" is not an option, so it is taken as the archive name or as a mask.
    const auto isOption = [](const std::string& aArg) { return aArg.size() > 1 && aArg[0] == '-'; };
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first positional word is the archive and every later one a mask; after "--" even
        // words starting with "-" are positional.
        if (optionsEnd || !isOption(arg)) {
            if (aOptions.archive.empty())
                aOptions.archive = arg;
            else
                aOptions.masks.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-h" || arg == "--help") {
            // Options after -h are not parsed, and main exits 0 without opening anything.
            std::fputs(kHelp, stdout);
            aExit = kExitOk;
            return true;
        } else if (arg == "-l") {
            aOptions.mode = TOptions::List;
        } else if (arg == "-t") {
            aOptions.mode = TOptions::Test;
        } else if (arg == "-q") {
            aOptions.quiet = true;
        } else if (arg == "-j") {
            char* end = nullptr;
            // end is read only when a value exists. An empty value leaves end at its start with
            // threads 0, so it fails the range test; "4x", "0" and "300" are rejected too.
            const long threads = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || *end != '\0' || threads < 1 || threads > 256) {
                std::fputs("kt-unzip: option -j needs a number of threads from 1 to 256\n", stderr);
                return false;
            }
            aOptions.threads = static_cast<int>(threads);
            ++i;
        } else if (arg == "-d" || arg == "-x" || arg == "-P") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kt-unzip: option %s needs a value\n", arg.c_str());
                return false;
            }
            if (arg == "-P") {
                aOptions.password = argv[++i];
                // Out of sight of ps and /proc from here on.
                platform::WipeBytes(argv[i], aOptions.password.size());
                continue;
            }
            // -d and the first -x mask share the value handling; -P is handled above so that its
            // argv slot can be wiped.
            const std::string value = argv[++i];
            if (arg == "-d") {
                aOptions.directory = value;
            } else {
                aOptions.exclusions.push_back(value);
                // More masks follow up to the next option, once the archive
                // is named (before it, the next word is the archive).
                while (!aOptions.archive.empty() && i + 1 < argc && !isOption(argv[i + 1]))
                    aOptions.exclusions.push_back(argv[++i]);
            }
        } else {
            std::fprintf(stderr, "kt-unzip: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (aOptions.archive.empty()) {
        std::fputs("kt-unzip: no archive given\n", stderr);
        return false;
    }
    return true;
}

// The processors this process may run on (taskset narrows them).
int ProcessorsAvailable() {
    // A failed sched_getaffinity falls back to one thread, and std::max keeps the count at least
    // one.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

// Why an archive could not be opened, in words.
std::string OpenFailure(const std::string& aPath, const std::exception& aError) {
    namespace fs = std::filesystem;
    // The file system is checked before the exception type, so a missing file or a folder is
    // reported as such whatever the archive code threw; the error_code form never throws.
    std::error_code ec;
    const fs::file_status status = fs::status(aPath, ec);
    if (!fs::exists(status))
        return "no such file";
    if (fs::is_directory(status))
        return "is a folder";
    // Opening the file is only a probe for a readable file; on failure errno gives the reason,
    // such as a permission error.
    if (std::FILE* file = std::fopen(aPath.c_str(), "rb"))
        std::fclose(file);
    else
        return std::strerror(errno);
    // Known exception types are turned into plain words; any other keeps its own text.
    if (dynamic_cast<const archive::EAbBadStream*>(&aError))
        return "empty file, not an archive";
    if (dynamic_cast<const archive::EAbUnhandledType*>(&aError) || dynamic_cast<const archive::EAbZipInvalid*>(&aError))
        return "not a zip, tar, gzip or bzip2 archive";
    if (dynamic_cast<const archive::EAbSpanningNotSupported*>(&aError))
        return "one part of a split archive, which cannot be read";
    return aError.what();
}

// Which items the masks select, and how many items each mask matched.
struct TSelection {
    // selected has one flag per item in archive order; maskHits and exclusionHits run parallel to
    // masks and exclusions.
    std::vector<bool> selected;
    std::vector<int> maskHits, exclusionHits;
};

TSelection Select(const archive::TAbUnZipper& aUnZipper, const TOptions& aOptions) {
    TSelection selection;
    selection.maskHits.assign(aOptions.masks.size(), 0);
    selection.exclusionHits.assign(aOptions.exclusions.size(), 0);
    // Every mask is tried, not just up to the first that fits, so each mask's hit count is
    // complete for ReportUnmatched.
    const auto matches = [](const archive::TAbArchiveItem& aItem, const std::vector<std::string>& aMasks,
                            std::vector<int>& aHits) {
        bool any = false;
        for (std::size_t m = 0; m < aMasks.size(); ++m)
            if (archive::PathFitsMask(aItem.FileName(), aItem.IsDirectory(), aMasks[m])) {
                ++aHits[m];
                any = true;
            }
        return any;
    };
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        const archive::TAbArchiveItem& item = aUnZipper.Items(i);
        // Exclusions are counted for every item, even one no mask included, so an exclusion counts
        // as matched whenever some item fits it.
        const bool included = aOptions.masks.empty() || matches(item, aOptions.masks, selection.maskHits);
        const bool excluded = matches(item, aOptions.exclusions, selection.exclusionHits);
        selection.selected.push_back(included && !excluded);
    }
    return selection;
}

// Says which masks matched nothing; true when one of them selects.
bool ReportUnmatched(const TOptions& aOptions, const TSelection& aSelection) {
    // Only unmatched include masks make the result true and so lead to exit 11; an unmatched -x
    // mask is reported but changes nothing else.
    bool unmatched = false;
    for (std::size_t m = 0; m < aOptions.masks.size(); ++m)
        if (aSelection.maskHits[m] == 0) {
            std::fprintf(stderr, "kt-unzip: no item matches %s\n", Shown(aOptions.masks[m]).c_str());
            unmatched = true;
        }
    for (std::size_t m = 0; m < aOptions.exclusions.size(); ++m)
        if (aSelection.exclusionHits[m] == 0)
            std::fprintf(stderr, "kt-unzip: no item matches -x %s\n", Shown(aOptions.exclusions[m]).c_str());
    return unmatched;
}

const char* ZipMethodName(const archive::TAbZipItem& aItem) {
    // A damaged item shows as "Damaged" whatever its method number; numbers outside this table
    // show as "Unknown".
    if (aItem.IsDamaged())
        return "Damaged";
    switch (aItem.CompressionMethod()) {
    case 0: return "Stored";
    case 1: return "Shrink";
    case 2: return "Reduce1";
    case 3: return "Reduce2";
    case 4: return "Reduce3";
    case 5: return "Reduce4";
    case 6: return "Implode";
    case 8: return "Deflate";
    case 9: return "Defl64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "Unknown";
    }
}

// A tar item's kind.
const char* TarKindName(const archive::TAbTarItem& aItem) {
    // The order decides the name: a special item, or one of an unsupported type, gets that name
    // before the folder and link tests are made.
    if (aItem.IsSpecial())
        return "special";
    if (aItem.TarItem().ItemType != archive::SUPPORTED_ITEM)
        return "other";
    if (aItem.IsDirectory())
        return "folder";
    if (aItem.IsSymbolicLink())
        return "symlink";
    return aItem.IsHardLink() ? "hardlink" : "file";
}

const char* MethodName(const archive::TAbArchiveItem& aItem) {
    if (const auto* zip = dynamic_cast<const archive::TAbZipItem*>(&aItem))
        return ZipMethodName(*zip);
    if (const auto* tar = dynamic_cast<const archive::TAbTarItem*>(&aItem))
        return TarKindName(*tar);
    // Any item that is neither zip nor tar is shown as gzip or bzip2.
    return dynamic_cast<const archive::TAbGzipItem*>(&aItem) ? "gzip" : "bzip2";
}

// The time an extraction gives the item, when it has one.
bool ItemUnixTime(const archive::TAbArchiveItem& aItem, std::int64_t& aUnixTime) {
    // A tar item always reports a time, even 0; a gzip item's 0 counts as no time; bzip2 items
    // never have one.
    if (const auto* zip = dynamic_cast<const archive::TAbZipItem*>(&aItem))
        return archive::ZipItemUnixTime(*zip, aUnixTime);
    if (const auto* tar = dynamic_cast<const archive::TAbTarItem*>(&aItem)) {
        aUnixTime = tar->ModTime();
        return true;
    }
    const auto* gzip = dynamic_cast<const archive::TAbGzipItem*>(&aItem);
    aUnixTime = gzip ? gzip->ModTime() : 0;
    return aUnixTime != 0;
}

// The method as -l and -t show it: a "*" after it marks an encrypted item.
std::string ShownMethod(const archive::TAbArchiveItem& aItem) {
    return std::string(MethodName(aItem)) + (aItem.IsEncrypted() ? "*" : "");
}

// The date and time an extraction gives the item, in local time.
std::string ListedTime(const archive::TAbArchiveItem& aItem) {
    char text[32];
    std::int64_t unixTime = 0;
    if (ItemUnixTime(aItem, unixTime)) {
        const time_t seconds = static_cast<time_t>(unixTime);
        struct tm local {};
        // A time that localtime_r cannot convert falls through to the fallbacks below.
        if (localtime_r(&seconds, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0)
            return text;
    }
    // 16 spaces keep the column as wide as "YYYY-MM-DD HH:MM".
    if (dynamic_cast<const archive::TAbZipItem*>(&aItem) == nullptr)
        return std::string(16, ' ');  // the format stores no time
    // No valid time: show the MS-DOS fields as they are.
    const unsigned date = aItem.LastModFileDate(), time = aItem.LastModFileTime();
    // MS-DOS packing: the date holds the year since 1980 in bits 9-15, the month in bits 5-8 and
    // the day in bits 0-4; the time holds the hour in bits 11-15 and the minute in bits 5-10.
    // Fields are shown unchecked, so a month of 0 prints as 00.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", (date >> 9) + 1980, (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63);
    return text;
}

// The listed name: a link item shows where it points.
std::string ListedName(const archive::TAbArchiveItem& aItem) {
    const auto* tar = dynamic_cast<const archive::TAbTarItem*>(&aItem);
    if (tar && tar->IsSymbolicLink())
        return Shown(aItem.FileName()) + " -> " + Shown(tar->LinkName());
    if (tar && tar->IsHardLink())
        return Shown(aItem.FileName()) + " link to " + Shown(tar->LinkName());
    return Shown(aItem.FileName());
}

// A sum of item sizes as decimal digits; sizes go up to 2^63 - 1 each, so
// the sum of many needs more than 64 bits.
std::string Decimal(unsigned __int128 aValue) {
    std::string digits;
    // The do/while gives "0" for zero. For 120, digits grow as "0", "20", "120", since each digit
    // is put in front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(aValue % 10)));
        aValue /= 10;
    } while (aValue != 0);
    return digits;
}

void ListItems(const archive::TAbUnZipper& aUnZipper, const TSelection& aSelection) {
    std::printf("  Length      Date    Time   Method   Name\n");
    std::printf("---------  ---------- -----  -------  ----\n");
    // A 128-bit total cannot overflow for any item count an int can index, and negative sizes are
    // counted as 0.
    unsigned __int128 total = 0;
    int count = 0;
    bool encrypted = false;
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        if (!aSelection.selected[i])
            continue;
        const archive::TAbArchiveItem& item = aUnZipper.Items(i);
        std::printf("%9" PRId64 "  %s  %-8s %s\n", item.UncompressedSize(), ListedTime(item).c_str(),
                    ShownMethod(item).c_str(), ListedName(item).c_str());
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(item.UncompressedSize(), 0));
        ++count;
        encrypted = encrypted || item.IsEncrypted();
    }
    std::printf("---------                            -------\n");
    std::printf("%9s                            %d %s\n", Decimal(total).c_str(), count, count == 1 ? "item" : "items");
    if (encrypted)
        std::printf("(* encrypted)\n");
}

// Each item is tested on its own and its failure caught, so the rest are still tested; the count
// returned is added to the unzipper's FailureCount in Run.
int TestItems(archive::TAbUnZipper& aUnZipper, const TOptions& aOptions, const TSelection& aSelection) {
    int failed = 0;
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        if (!aSelection.selected[i])
            continue;
        const archive::TAbArchiveItem& item = aUnZipper.Items(i);
        try {
            aUnZipper.TestAt(i);
            if (!aOptions.quiet)
                std::printf("    testing: %-40s %-8s OK\n", Shown(item.FileName()).c_str(), ShownMethod(item).c_str());
        } catch (const std::exception& e) {
            ++failed;
            Complain(item.FileName(), e.what());
        }
    }
    // With -q only the per-item failures printed by Complain remain.
    if (!aOptions.quiet) {
        if (failed == 0)
            std::printf("No errors detected in %s.\n", Shown(aOptions.archive).c_str());
        else
            std::printf("%d %s failed the test in %s.\n", failed, failed == 1 ? "item" : "items",
                        Shown(aOptions.archive).c_str());
    }
    return failed;
}

void ExtractItems(archive::TAbUnZipper& aUnZipper, const TOptions& aOptions, const TSelection& aSelection) {
    if (!aOptions.quiet) {
        // The callback only prints, before each processed item, and leaves the confirmation flag
        // unchanged; with -q none is set and nothing is printed.
        aUnZipper.OnConfirmProcessItem = [](archive::TObject&, archive::TAbArchiveItem& aItem, archive::TAbProcessType,
                                            bool&) {
            std::printf("%12s: %s\n", aItem.IsDirectory() ? "creating" : "extracting", Shown(aItem.FileName()).c_str());
        };
    }
    // Every item is tagged or untagged from the selection, so one ExtractTaggedItems call extracts
    // exactly the selected items.
    for (int i = 0; i < aUnZipper.Count(); ++i)
        aUnZipper.Items(i).SetTagged(aSelection.selected[i]);
    aUnZipper.ExtractTaggedItems();
}

// Where the password of encrypted items comes from: -P (tried once per
// item), else the terminal when standard input is one (asked for up to
// three times per item; an empty answer skips the item), else nowhere, and
// encrypted items fail as having an invalid password.
void SetUpPasswords(archive::TAbUnZipper& aUnZipper, TOptions& aOptions) {
    // The -P password goes to the unzipper, the local copy is wiped, and no retries are allowed,
    // so a wrong password fails the item at once.
    if (!aOptions.password.empty()) {
        aUnZipper.SetPassword(aOptions.password);
        platform::WipeString(aOptions.password);
        aUnZipper.SetPasswordRetries(0);
        return;
    }
    // Without -P and without a terminal no handler is set, and encrypted items fail.
    if (!platform::StdinIsTerminal())
        return;
    // asked remembers the item last prompted for: a second call for the same item means the
    // password was wrong, so the shorter retry prompt is used. The unzipper is captured by
    // reference and outlives the handler, since both live in Run.
    aUnZipper.OnNeedPassword = [&aUnZipper, archiveName = aOptions.archive,
                                asked = static_cast<const archive::TAbArchiveItem*>(nullptr)](
                                   archive::TObject&, std::string& aNewPassword) mutable {
        const archive::TAbArchiveItem* item = aUnZipper.Archive()->CurrentItem();
        std::string prompt = "password incorrect, enter it again: ";
        if (item != asked)
            prompt = std::string("[").append(Shown(archiveName)).append("] ").append(Shown(item->FileName())).append(" password: ");
        asked = item;
        // stdout is flushed so any extracting line already printed appears before the prompt.
        std::fflush(stdout);
        platform::ReadPasswordFromTerminal(prompt, aNewPassword);
    };
}

int Run(TOptions& aOptions) {
    archive::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    SetUpPasswords(unzipper, aOptions);
    // With this on, a tar inside gzip or bzip2 is unpacked and its items are used, as the help
    // describes.
    unzipper.SetTarAutoHandle(true);
    // Also reports, on opening, the damage of a directory that belongs to no
    // item: under the archive's name.
    unzipper.OnProcessItemFailure = [&](archive::TObject&, archive::TAbArchiveItem& aItem, archive::TAbProcessType,
                                        archive::TAbErrorClass, std::int32_t) {
        // An item with no name belongs to the archive as a whole, so it is reported under the
        // archive's name.
        std::fflush(stdout);  // the failure shows after the line of its item
        Complain(aItem.FileName().empty() ? aOptions.archive : aItem.FileName(), unzipper.Archive()->ItemFailureText());
    };
    try {
        // Opening happens here; any exception is explained by OpenFailure and ends the run with
        // kExitError.
        unzipper.SetFileName(aOptions.archive);
    } catch (const std::exception& e) {
        Complain(aOptions.archive, OpenFailure(aOptions.archive, e));
        return kExitError;
    }
    // A positive shift means extra bytes before the archive, and a negative one means bytes
    // missing from its start; either way it is only reported and reading goes on.
    if (const archive::TAbZipArchive* zip = unzipper.ZipArchive(); zip && zip->OffsetShift() != 0)
        Complain(aOptions.archive, std::to_string(zip->OffsetShift()) + " bytes " +
                                       (zip->OffsetShift() > 0 ? "of other data in front of the archive"
                                                               : "missing at the start of the archive") +
                                       " (its offsets were corrected)");
    // The selection is made once and used by every mode and by the final unmatched-mask report.
    const TSelection selection = Select(unzipper, aOptions);
    int testFailures = 0;
    switch (aOptions.mode) {
    case TOptions::List: ListItems(unzipper, selection); break;
    case TOptions::Test: testFailures = TestItems(unzipper, aOptions, selection); break;
    case TOptions::Extract: {
        const std::string directory = aOptions.directory.empty() ? "." : aOptions.directory;
        std::error_code ec;
        // The error_code form keeps a failure from throwing; it is reported under the folder's
        // name with kExitError.
        std::filesystem::create_directories(directory, ec);
        if (ec) {
            Complain(directory, "cannot create folder: " + ec.message());
            return kExitError;
        }
        unzipper.SetBaseDirectory(directory);
        unzipper.SetExtractThreads(aOptions.threads > 0 ? aOptions.threads : ProcessorsAvailable());
        ExtractItems(unzipper, aOptions, selection);
        break;
    }
    }
    // Unmatched masks are reported after the work is done; item failures give exit 1 even when a
    // mask also matched nothing.
    const bool unmatched = ReportUnmatched(aOptions, selection);
    if (unzipper.FailureCount() + testFailures > 0)
        return kExitItemsFailed;
    return unmatched ? kExitNoMatch : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Set up before anything is extracted, so an interrupt at any point removes a temporary file.
    platform::RemoveFilesOnInterrupt();
    TOptions options;
    int exitNow = -1;
    if (!ParseArguments(argc, argv, options, exitNow)) {
        std::fputs("Try 'kt-unzip --help' for more information.\n", stderr);
        return kExitError;
    }
    if (exitNow >= 0)
        return exitNow;
    try {
        return Run(options);
    } catch (const std::exception& e) {
        Complain(options.archive, e.what());
        return kExitError;
    }
}
