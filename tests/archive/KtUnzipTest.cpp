// kt-unzip as a program: the exit status, messages, masks and clean-up that
// users of command-line unzip tools expect. Info-ZIP unzip is the oracle
// where the two behave alike.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../codecs/DeflateWriter.h"
#include "ZipBuilder.h"
#include "ZipFixtures.h"

// environ is handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

// Standard input is no terminal, so nothing asks for a password.
testsupport::CommandResult KtUnzip(const std::string& aArguments) {
    // The command runs through a shell, so callers pass their arguments already shell-quoted; only
    // the binary path is quoted here.
    return testsupport::RunCommand(ShellQuote(KT_UNZIP_BINARY) + " " + aArguments + " </dev/null");
}

// dir/, dir/a.txt, dir/sub/, dir/sub/b.txt, other/, other/c.txt, top.txt,
// with folder entries, as zip writes them.
const std::string& TreeZip() {
    // Fixture receives a file name and a lambda that writes the archive to aPath.
    return Fixture("kt-unzip-tree.zip", [](const std::string& aPath) {
        const std::string src = FixtureRoot() / "kt-unzip-tree";
        MakeFile(src + "/dir/a.txt", "a\n");
        MakeFile(src + "/dir/sub/b.txt", "b\n");
        MakeFile(src + "/other/c.txt", "c\n");
        MakeFile(src + "/top.txt", "top\n");
        // zip runs from inside the source folder, so the stored names are relative to it, and -r
        // adds each folder as an entry of its own.
        RunOrThrow("cd " + ShellQuote(src) + " && zip -q -r " + ShellQuote(aPath) + " .");
    });
}

// Each unusable input must end with exit status 2 and a message naming the file and the reason.
// cut.zip is the first 100 bytes of the tree archive: it begins like a zip but lacks the central
// directory and end record, so it is reported like a file of some other kind.
TEST(KtUnzip, OpeningFailuresSayWhatIsWrong) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "folder.zip");
    WriteBytes(dir / "empty.zip", "");
    WriteBytes(dir / "page.zip", "<html><body>Please log in</body></html>\n");
    WriteBytes(dir / "cut.zip", ReadBytes(TreeZip()).substr(0, 100));
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"missing.zip", "missing.zip: no such file"},
        {"folder.zip", "folder.zip: is a folder"},
        {"empty.zip", "empty.zip: empty file, not an archive"},
        {"page.zip", "page.zip: not a zip, tar, gzip or bzip2 archive"},
        {"cut.zip", "cut.zip: not a zip, tar, gzip or bzip2 archive"},
    };
    for (const auto& c : cases) {
        const auto result = KtUnzip("-d " + ShellQuote(dir / "out") + " " + ShellQuote(dir / c.file));
        EXPECT_EQ(result.exitCode, 2) << c.file;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

// One row of the parameterised status test. archive builds an archive in the given folder and
// returns its path, and arguments follow the archive and the -d folder on the command line.
struct TStatusCase {
    const char* name;
    std::string (*archive)(const std::string& aDir);
    const char* arguments;
    int exitCode;
    const char* message;  // a part of the output
    const char* listing;  // what is extracted
};

// Lets googletest print a row by its name instead of its bytes.
void PrintTo(const TStatusCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// Ignores the folder, so every row that uses it shares the tree fixture.
std::string Tree(const std::string&) { return TreeZip(); }

// The file is always x.zip, so messages that name the archive say "x.zip".
std::string WrittenZip(const std::string& aDir, const std::string& aBytes) {
    WriteBytes(aDir + "/x.zip", aBytes);
    return aDir + "/x.zip";
}

std::string EncryptedZip(const std::string& aDir) {
    return WrittenZip(aDir, BuildZip({EncryptedItem("one.txt", "one\n", "secret"), Stored("plain.txt", "p")}));
}

const TStatusCase kStatusCases[] = {
    {"everything", Tree, "", 0, "extracting: top.txt",
     "dir/\ndir/a.txt\ndir/sub/\ndir/sub/b.txt\nother/\nother/c.txt\ntop.txt\n"},
    {"a mask that matches nothing", Tree, "nomatch", 11, "kt-unzip: no item matches nomatch\n", ""},
    {"one of two masks matches nothing", Tree, "top.txt nomatch", 11, "no item matches nomatch", "top.txt\n"},
    {"an exclusion that matches nothing", Tree, "top.txt -x nomatch", 0, "no item matches -x nomatch", "top.txt\n"},
    {"an AES-encrypted item", [](const std::string& aDir) {
         // The method, the flags and the central extra record mark the item as AES-encrypted, as
         // the row's name says. plain.txt, which follows it, must still be extracted, and the run
         // ends with status 1.
         TBuildItem aes = Stored("secret.txt", std::string(40, 'e'));
         aes.method = 99;
         aes.flags = 1;
         aes.centralExtra = ExtraRecord(0x9901, std::string("\x02\x00" "AE\x03\x08\x00", 7));
         return WrittenZip(aDir, BuildZip({aes, Stored("plain.txt", "p")}));
     }, "", 1, "kt-unzip: secret.txt: AES encryption is not supported\n", "plain.txt\n"},
    {"an item with strong encryption", [](const std::string& aDir) {
         // Flags 0x41 set both the encryption bit and the strong-encryption bit. The item is
         // refused even though a password is given.
         TBuildItem strong = Stored("secret.txt", std::string(40, 's'));
         strong.method = 8;
         strong.flags = 0x41;
         return WrittenZip(aDir, BuildZip({strong, Stored("plain.txt", "p")}));
     }, "-P secret", 1, "kt-unzip: secret.txt: Strong encryption is not supported\n", "plain.txt\n"},
    {"an encrypted item and the right password", EncryptedZip, "-P secret", 0, "extracting: one.txt",
     "one.txt\nplain.txt\n"},
    {"an encrypted item and a wrong password", EncryptedZip, "-P wrong", 1,
     "kt-unzip: one.txt: Cannot extract file - invalid password\n", "plain.txt\n"},
    {"an encrypted item, no password and no terminal", EncryptedZip, "", 1,
     "kt-unzip: one.txt: Cannot extract file - invalid password\n", "plain.txt\n"},
    {"a directory with one entry fewer than counted", [](const std::string& aDir) {
         std::string bytes = BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b")});
         // Offset 10 of the end record holds the total entry count. Raising it from 2 to 3 makes
         // it disagree with the directory; that is reported with status 1, and both items are
         // still extracted.
         PutLe16(bytes, EndRecordOf(bytes) + 10, 3);
         return WrittenZip(aDir, bytes);
     }, "", 1, "x.zip: the end record counts 3 entries, but the central directory holds 2\n", "a.txt\nb.txt\n"},
    {"a damaged entry between good ones", [](const std::string& aDir) {
         std::string bytes = BuildZip({Stored("a.txt", "a"), Stored("b.txt", "b"), Stored("c.txt", "c")});
         // Byte 2 of a central header lies inside its four-byte signature, so b.txt's entry no
         // longer reads as one. The items before and after it are still extracted.
         bytes[CentralHeaderOf(bytes, "b.txt") + 2] = 'X';
         return WrittenZip(aDir, bytes);
     }, "", 1, "kt-unzip: b.txt: Damaged directory entry\n", "a.txt\nc.txt\n"},
    {"data in front of the archive", [](const std::string& aDir) {
         // The 1000 bytes of '#' shift every offset in the archive. They are reported, and
         // extraction still succeeds with status 0.
         return WrittenZip(aDir, std::string(1000, '#') + BuildZip({Stored("a.txt", "a")}));
     }, "", 0, "x.zip: 1000 bytes of other data in front of the archive", "a.txt\n"},
};

class KtUnzipStatusTest : public ::testing::TestWithParam<TStatusCase> {};

// The message is looked up as a substring of the output, and Listing compares what actually landed
// under out.
TEST_P(KtUnzipStatusTest, ExitStatusAndMessage) {
    testsupport::TempDir dir;
    const std::string archivePath = GetParam().archive(dir.str());
    const auto result = KtUnzip(ShellQuote(archivePath) + " -d " + ShellQuote(dir / "out") + " " + GetParam().arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output;
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    EXPECT_EQ(Listing(dir / "out"), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Cases, KtUnzipStatusTest, ::testing::ValuesIn(kStatusCases), ParamName<TStatusCase>);

// Each selection runs through kt-unzip and through the system's unzip, into separate folders, and
// the two resulting trees must be the same.
TEST(KtUnzip, MasksSelectLikeUnzip) {
    const char* const selections[] = {
        "'dir/*'",                           // everything below dir/, no empty folders for what is left out
        "-x 'dir/*'",                        // not even an empty dir/
        "-x 'dir/*' '*.txt'",                // several exclusions
        "'*.txt' -x 'other/*' 'dir/sub/*'",  // "*" reaches into folders
        "'dir/sub/'",                        // a folder entry alone
        "'d?r/a.txt' top.txt",
    };
    for (const char* selection : selections) {
        testsupport::TempDir dir;
        const auto ours = KtUnzip("-q " + ShellQuote(TreeZip()) + " -d " + ShellQuote(dir / "ours") + " " + selection);
        EXPECT_EQ(ours.exitCode, 0) << selection << "\n" << ours.output;
        const auto theirs = testsupport::RunCommand("unzip -qq " + ShellQuote(TreeZip()) + " -d " +
                                                    ShellQuote(dir / "theirs") + " " + selection);
        ASSERT_EQ(theirs.exitCode, 0) << selection << "\n" << theirs.output;
        EXPECT_EQ(Listing(dir / "ours"), Listing(dir / "theirs")) << selection;
    }
    // Unlike unzip, the case of ASCII letters does not matter; and before
    // the archive is named, -x takes one mask.
    testsupport::TempDir dir;
    const auto result = KtUnzip("-q -x '*/C.TXT' " + ShellQuote(TreeZip()) + " 'OTHER/*' 'TOP.TXT' -d " + ShellQuote(dir / "out"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Listing(dir / "out"), "other/\ntop.txt\n");
}

TEST(KtUnzip, NamesAreShownWithControlCharactersEscaped) {
    testsupport::TempDir dir;
    // A wrong CRC makes bad fail in both -t and extraction, so its name also appears inside an
    // error message, which must be escaped the same way.
    TBuildItem bad = Stored("bad\x1b]0;owned\x07.txt", "data");
    bad.crc = 1;
    WriteBytes(dir / "x.zip", BuildZip({Stored("esc\x1b[31mred.txt", "r"), Stored("line\nbreak.txt", "l"),
                                        Stored("c1\xC2\x9B" "1m.txt", "c"), bad}));
    // Listing, testing and extracting each print names and must all escape them. The run happens
    // inside dir, so "-d out" lands there.
    for (const char* mode : {"-l", "-t", "-d out"}) {
        const auto result = testsupport::RunCommand("cd " + ShellQuote(dir.str()) + " && " +
                                                    ShellQuote(KT_UNZIP_BINARY) + " " + mode + " x.zip");
        // ESC and newline appear in caret form, as ^[ and ^J, and the two-byte C1 character U+009B
        // appears as <U+009B>. None of the raw bytes may appear anywhere in the output.
        EXPECT_NE(result.output.find("esc^[[31mred.txt"), std::string::npos) << mode << "\n" << result.output;
        EXPECT_NE(result.output.find("line^Jbreak.txt"), std::string::npos) << mode;
        EXPECT_NE(result.output.find("c1<U+009B>1m.txt"), std::string::npos) << mode;
        EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << mode;
        EXPECT_EQ(result.output.find("\xC2\x9B"), std::string::npos) << mode;
        EXPECT_EQ(result.output.find('\x07'), std::string::npos) << mode;
    }
    // The files themselves keep their names.
    EXPECT_EQ(testsupport::ReadFile(dir / "out/line\nbreak.txt"), "l");
}

TEST(KtUnzip, ListTotalOfHugeSizesDoesNotOverflow) {
    std::vector<TBuildItem> items;
    for (const char* name : {"huge1", "huge2", "huge3"}) {
        TBuildItem item = Stored(name, "");
        item.uncompressedSize = 0xFFFFFFFF;  // the real size is in the Zip64 record
        std::string size;
        // The two 32-bit halves, low half first, give 0x7FFFFFFFFFFFFFFF, which is
        // 9223372036854775807 bytes per item.
        Put32(size, 0xFFFFFFFF);
        Put32(size, 0x7FFFFFFF);
        item.centralExtra = ExtraRecord(0x0001, size);
        items.push_back(item);
    }
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", BuildZip(items));
    const auto result = KtUnzip("-l " + ShellQuote(dir / "x.zip"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Three of those add up to 27670116110564327421, which is beyond both the int64 and the uint64
    // range. The total line must still show that exact sum, with no wraparound.
    EXPECT_NE(result.output.find("\n27670116110564327421                            3 items\n"), std::string::npos)
        << result.output;
}

// Every one of the 70000 items must give an " OK" line under -t and a file when extracted.
// Extraction therefore cannot go by the end record's count, which wraps modulo 65536.
TEST(KtUnzip, SeventyThousandItemsAreAllTestedAndExtracted) {
    // Written without Zip64 records: the end record's count wraps to 4,464.
    std::vector<TBuildItem> items;
    for (int i = 0; i < 70000; ++i) {
        std::string name("d");  // not "d" + ..., which GCC 12 wrongly warns about (-Wrestrict)
        // i % 100 spreads the files over 100 folders, d0 to d99; the file number keeps each name
        // unique, as in d17/f117.
        name += std::to_string(i % 100) + "/f" + std::to_string(i);
        items.push_back(Stored(name, ""));
    }
    testsupport::TempDir dir;
    WriteBytes(dir / "many.zip", BuildZip(items));

    const auto tested = KtUnzip("-t " + ShellQuote(dir / "many.zip"));
    EXPECT_EQ(tested.exitCode, 0) << tested.output.substr(0, 1000);
    std::size_t oks = 0;
    // After each hit, pos moves one byte past its start, so the next search begins after it.
    for (std::size_t pos = 0; (pos = tested.output.find(" OK\n", pos)) != std::string::npos; ++pos)
        ++oks;
    EXPECT_EQ(oks, 70000u);

    const auto extracted = KtUnzip("-q " + ShellQuote(dir / "many.zip") + " -d " + ShellQuote(dir / "out"));
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output.substr(0, 1000);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 70000u);
}

// An archive whose only item inflates to 1 GiB of zeros, so that an
// extraction takes long enough to be caught in the middle.
const std::string& LongItemZip() {
    // The deflate stream is written by hand, so the archive stays small while its single item
    // inflates to kSize bytes.
    return Fixture("long-item.zip", [](const std::string& aPath) {
        // 4 literal zeros, then matches of 258 bytes at distance 1 (length
        // symbol 285 and distance symbol 0, neither with extra bits).
        constexpr std::int64_t kSize = 1 << 30, kMatches = (kSize - 4) / 258;
        // 1 << 30 is 1073741824. Taking away the 4 literals leaves 1073741820, which is exactly
        // 4161790 matches of 258 bytes, as the static_assert checks.
        static_assert(4 + kMatches * 258 == kSize);
        inflatetest::DeflateWriter deflate;
        deflate.FixedBlock(true);
        for (int i = 0; i < 4; ++i)
            deflate.Literal(0);
        for (std::int64_t i = 0; i < kMatches; ++i)
            deflate.Match(285, 0, 0, 0, 0, 0);
        deflate.EndOfBlock();
        const std::string zeros(1 << 20, '\0');
        // 1024 chunks of 1 MiB of zeros cover kSize. The running value starts from kCrc32Initial
        // and is inverted at the end to give the stored CRC.
        std::uint32_t crc = codecs::kCrc32Initial;
        for (std::int64_t done = 0; done < kSize; done += zeros.size())
            crc = codecs::UpdateCrc32(crc, zeros.data(), zeros.size());
        // Stored builds the item around the raw deflate bytes. Method 8 then marks them as
        // deflated, and the size and CRC are set to those of the inflated data.
        TBuildItem item = Stored("big.bin", deflate.Bytes());
        item.method = 8;
        item.uncompressedSize = kSize;
        item.crc = ~crc;
        WriteBytes(aPath, BuildZip({item}));
    });
}

struct TSignalCase {
    const char* name;
    int signal;
};

void PrintTo(const TSignalCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// The file below aOut that process aPid is writing and that has taken
// data: a nameless one (its /proc/PID/fd entry) or a temporary name.
std::string FileBeingWritten(pid_t aPid, const std::string& aOut) {
    std::error_code ec;
    const std::string folder = fs::weakly_canonical(aOut, ec).string() + "/";
    // The fd link of a nameless file reads as the folder followed by "#", so targets are matched
    // on that prefix. Only a file holding more than zero bytes counts, as proof that data has been
    // written.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(aPid) + "/fd", ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().starts_with(folder + "#") && fs::file_size(entry.path(), ec) > 0 && !ec)
            return entry.path().string();
    }
    // Otherwise the answer is a file in the out folder whose name starts with ".kt-part-", again
    // only once it holds data.
    for (const auto& entry : fs::directory_iterator(aOut, ec))
        if (entry.path().filename().string().starts_with(".kt-part-") && entry.file_size(ec) > 0)
            return entry.path().string();
    // An empty result means that neither kind of file has data yet.
    return {};
}

// Starts kt-unzip and waits until the file of the item it extracts has
// taken data, so that it is surely in the middle of writing; then stops it
// (SIGSTOP) and returns its process id.
pid_t StartAndStopWhileWriting(std::vector<std::string> aArguments, const std::string& aOut, std::string& aTemporary) {
    // posix_spawn takes the binary path and an argv whose first element is the program itself.
    std::string program = KT_UNZIP_BINARY;
    aArguments.insert(aArguments.begin(), program);
    std::vector<char*> argv;
    // The char pointers point into aArguments, which lives until this function returns, after the
    // spawn.
    for (std::string& argument : aArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // -1 when spawning fails; callers check that the result is greater than 0.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    aTemporary.clear();
    // Polls every millisecond for up to 60 seconds. After the deadline the process is stopped
    // anyway, and aTemporary stays empty.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (aTemporary.empty() && std::chrono::steady_clock::now() < deadline) {
        aTemporary = FileBeingWritten(pid, aOut);
        if (aTemporary.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // SIGSTOP freezes the process mid-write, so the test can look at the file before any further
    // signal acts.
    kill(pid, SIGSTOP);
    return pid;
}

class KtUnzipSignalTest : public ::testing::TestWithParam<TSignalCase> {};

TEST_P(KtUnzipSignalTest, RemovesTheTemporaryFileOfTheItemBeingWritten) {
    testsupport::TempDir dir;
    const std::string out = dir / "out";
    std::string temporary;
    const pid_t pid = StartAndStopWhileWriting({"-q", "-d", out, LongItemZip()}, out, temporary);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(temporary.empty()) << "no temporary file appeared";
    EXPECT_TRUE(fs::exists(temporary));
    // A path under /proc is the fd link of a nameless file; any other path is a named temporary
    // file.
    const bool nameless = temporary.starts_with("/proc/");
    // SIGKILL runs no handler, so a named temporary file would be left behind. The process is
    // killed and reaped before the case is skipped.
    if (GetParam().signal == SIGKILL && !nameless) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "this file system makes no nameless files, and nothing removes a name after SIGKILL";
    }
    // The signal is sent while the process is stopped, and SIGCONT lets it take effect. The
    // process must still end by that very signal, and out must be left empty.
    kill(pid, GetParam().signal);
    kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    EXPECT_EQ(Listing(out), "");
}

// SIGKILL cannot be handled: only a file that never had a name is surely gone.
const TSignalCase kSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};

INSTANTIATE_TEST_SUITE_P(Signals, KtUnzipSignalTest, ::testing::ValuesIn(kSignals), ParamName<TSignalCase>);

// unshare -rm creates a user namespace and a mount namespace, so the tmpfs mount needs no root and
// disappears with the shell. Exit code 99, or no "status" line, means no mount is possible here,
// and the test is skipped.
TEST(KtUnzip, AFullDiskIsNamed) {
    // A 1 MiB file system of our own, in a mount namespace of our own.
    testsupport::TempDir dir;
    fs::create_directories(dir / "small");
    MakeFile(dir / "src/first.txt", "first\n");
    // 4 MiB of incompressible data cannot fit into a 1 MiB file system, while first.txt and
    // last.txt can.
    MakeFile(dir / "src/big.bin", Incompressible(4 << 20));
    MakeFile(dir / "src/last.txt", "last\n");
    RunOrThrow("cd " + ShellQuote(dir / "src") + " && zip -q ../x.zip first.txt big.bin last.txt");
    const auto result = testsupport::RunCommand(
        "unshare -rm sh -c " +
        ShellQuote("mount -t tmpfs -o size=1m tmpfs " + ShellQuote(dir / "small") + " || exit 99; " +
                   ShellQuote(KT_UNZIP_BINARY) + " -q " + ShellQuote(dir / "x.zip") + " -d " + ShellQuote(dir / "small") +
                   "; echo \"status $?\"; ls -A " + ShellQuote(dir / "small")));
    if (result.exitCode == 99 || result.output.find("status") == std::string::npos)
        GTEST_SKIP() << "cannot mount a small file system here: " << result.output;
    EXPECT_NE(result.output.find("kt-unzip: big.bin: Stream write error: No space left on device\n"), std::string::npos)
        << result.output;
    // big.bin fails with the system's error text and none of it is left behind; last.txt is still
    // extracted, and the status is 1.
    EXPECT_NE(result.output.find("status 1\nfirst.txt\nlast.txt\n"), std::string::npos) << result.output;
}

TEST(KtUnzip, ListAndTestNameTheMethodsAndMarkEncryptedItems) {
    const struct {
        const char* arguments;
        // Each part must appear after the one before it.
        std::vector<const char*> lines;  // parts of the output, in this order
    } cases[] = {
        {"-l Zip.shrink.zip", {"Shrink   TECT.TXT", "Shrink   TEST.EXE", "Stored   TEST.JPG"}},
        {"-l Zip.reduce1.zip", {"Reduce1  TEST.EXE", "Reduce1  TEST.JPG"}},
        {"-l Zip.implode.zip", {"Implode  EXE/TEST.EXE"}},
        {"-l Zip.deflate.pkware.zip", {"Stored   Folder/", "Deflate* Folder/File.txt", "(* encrypted)"}},
        {"-t Zip.reduce3.zip", {"testing: TECT.TXT", "Shrink   OK", "testing: TEST.EXE", "Reduce3  OK",
                                "No errors detected in Zip.reduce3.zip."}},
        {"-t Zip.implode.zip", {"testing: EXE/TEST.EXE", "Implode  OK", "No errors detected"}},
        {"-t -P test zipcrypto.zip", {"testing: brown.txt", "Stored*  OK", "No errors detected"}},
        {"-t -P 12345678 Zip.deflate.pkware.zip", {"testing: Folder/File.txt", "Deflate* OK", "No errors detected"}},
    };
    // The legacy fixtures are used by name from inside their folder. Encrypted items carry "*"
    // after the method name, and -t reports the method next to each OK.
    for (const auto& c : cases) {
        const auto result = testsupport::RunCommand("cd " + ShellQuote(LegacyFixture("")) + " && " +
                                                    ShellQuote(KT_UNZIP_BINARY) + " " + c.arguments + " </dev/null");
        EXPECT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.output;
        std::size_t at = 0;
        for (const char* line : c.lines) {
            // Each search starts at the previous hit, so the parts must appear in the order
            // listed.
            at = result.output.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.arguments << ": no " << line << " in\n" << result.output;
        }
    }
}

// Runs kt-unzip on a pseudo-terminal and types each answer when it asks
// for a password; returns everything the terminal showed, then "status N".
std::string OnTerminal(const std::string& aArguments, const std::vector<std::string>& aAnswers) {
    // The script forks the program on a pseudo-terminal. It answers each prompt ending in
    // "password: " or "again: " with the next answer, or with an empty line once the answers run
    // out. If 60 seconds pass with no output, it kills the program. It then prints everything
    // shown, followed by "status N".
    static const char* const kScript = R"(
import os, pty, select, sys
split = sys.argv.index('--')
answers, command = sys.argv[1:split], sys.argv[split + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(command[0], command)
shown, pending = b'', b''
while select.select([fd], [], [], 60)[0]:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    shown += data
    pending += data
    if pending.endswith(b'password: ') or pending.endswith(b'again: '):
        os.write(fd, (answers.pop(0) if answers else '').encode() + b'\n')
        pending = b''
else:
    os.kill(pid, 9)  # it waits for something that never comes
status = os.waitpid(pid, 0)[1]
sys.stdout.write(shown.decode('utf-8', 'replace') + 'status %d' % os.waitstatus_to_exitcode(status))
)";
    // The answers go before "--" and the program's command after it, matching how the script
    // splits sys.argv.
    std::string command = "python3 -c " + ShellQuote(kScript);
    for (const std::string& answer : aAnswers)
        command.append(" ").append(ShellQuote(answer));
    return testsupport::RunCommand(command + " -- " + ShellQuote(KT_UNZIP_BINARY) + " " + aArguments).output;
}

std::size_t Count(const std::string& aText, const std::string& aPart) {
    std::size_t count = 0;
    // The next search starts one byte past the last hit, so overlapping occurrences are counted
    // too.
    for (std::size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1))
        ++count;
    return count;
}

TEST(KtUnzip, AsksForPasswordsOnTheTerminalWithoutEcho) {
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", BuildZip({EncryptedItem("one.txt", "one\n", "secret"),
                                        EncryptedItem("two.txt", "two\n", "secret"), Stored("plain.txt", "p")}));
    const std::string arguments = "-d " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "x.zip");

    // A wrong answer, then the right one, which the second item uses too.
    std::string shown = OnTerminal(arguments, {"wrong", "secret"});
    // Only two prompts appear: the first one for one.txt and one retry. two.txt reuses "secret"
    // and asks nothing. Neither answer shows up in the output, so the terminal did not echo them.
    EXPECT_NE(shown.find("x.zip] one.txt password: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("password incorrect, enter it again: "), std::string::npos) << shown;
    EXPECT_EQ(Count(shown, "password"), 2u) << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("wrong"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("status 0")) << shown;
    EXPECT_EQ(Listing(dir / "out"), "one.txt\nplain.txt\ntwo.txt\n");

    // No answer (just Enter): the item fails, and so does the next one.
    fs::remove_all(dir / "out");
    // The empty answer is refused, and the script has no answers left, so two.txt fails as well
    // and the status is 1.
    shown = OnTerminal(arguments, {""});
    EXPECT_NE(shown.find("one.txt: Cannot extract file - invalid password"), std::string::npos) << shown;
    EXPECT_NE(shown.find("two.txt: Cannot extract file - invalid password"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("status 1")) << shown;
    EXPECT_EQ(Listing(dir / "out"), "plain.txt\n");

    // Three wrong answers are all an item gets.
    fs::remove_all(dir / "out");
    // one.txt gets one prompt and two retries, answered by "a", "b" and "c", and then fails.
    // "secret" answers two.txt's own prompt.
    shown = OnTerminal(arguments, {"a", "b", "c", "secret"});
    EXPECT_EQ(Count(shown, "one.txt password: "), 1u) << shown;
    EXPECT_EQ(Count(shown, "enter it again: "), 2u) << shown;
    EXPECT_NE(shown.find("one.txt: Cannot extract file - invalid password"), std::string::npos) << shown;
    EXPECT_NE(shown.find("two.txt password: "), std::string::npos) << shown;
    EXPECT_EQ(Listing(dir / "out"), "plain.txt\ntwo.txt\n");

    // With -P nothing is asked, even on a terminal.
    fs::remove_all(dir / "out");
    // -P takes precedence over the terminal: no prompt appears, and the wrong password fails the
    // encrypted items.
    shown = OnTerminal("-P wrong " + arguments, {"secret"});
    EXPECT_EQ(shown.find("password:"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("status 1")) << shown;
}

// The process is stopped mid-extraction, so its /proc cmdline can be read while it is still
// running. The -P flag must stay visible there, but the password text must not.
TEST(KtUnzip, APasswordGivenWithPIsNotVisibleToOtherProcesses) {
    testsupport::TempDir dir;
    const std::string out = dir / "out";
    std::string temporary;
    const pid_t pid = StartAndStopWhileWriting({"-q", "-P", "hunter2-secret", "-d", out, LongItemZip()}, out, temporary);
    ASSERT_GT(pid, 0);
    // cmdline separates the arguments with NUL bytes; the std::string keeps them, so find searches
    // across all the arguments.
    const std::string commandLine = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_NE(commandLine.find("-P"), std::string::npos);
    EXPECT_EQ(commandLine.find("hunter2"), std::string::npos) << commandLine;
}

}  // namespace

namespace {

// Tar, gzip and bzip2 files open by their contents, whatever their names.
TEST(KtUnzip, TarGzipAndBzip2ByContent) {
    testsupport::TempDir dir;
    MakeFile(dir / "src/dir/a.txt", "a\n");
    fs::create_symlink("a.txt", dir / "src/dir/link");
    // tree.zip is a gzip-compressed tar despite its name, tree.dat is a bzip2-compressed tar, and
    // a.gz is a single compressed file.
    RunOrThrow("cd " + ShellQuote(dir / "src") + " && tar -czf ../tree.zip dir && tar -cjf ../tree.dat dir" +
               " && gzip -c dir/a.txt > ../a.gz");
    const auto listed = KtUnzip("-l " + ShellQuote(dir / "tree.zip"));
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    // Each tar entry is listed with its kind, and a symlink also with its target.
    EXPECT_NE(listed.output.find("  folder   dir/\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  file     dir/a.txt\n"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  symlink  dir/link -> a.txt\n"), std::string::npos) << listed.output;
    const auto tested = KtUnzip("-t " + ShellQuote(dir / "tree.dat"));
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
    // The link is excluded with -x, so only the folder and the file are extracted.
    const auto extracted = KtUnzip("-q -d " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "tree.dat") + " -x '*/link'");
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    EXPECT_EQ(Listing(dir / "out"), "dir/\ndir/a.txt\n");
    const auto single = KtUnzip("-q -d " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "a.gz"));
    EXPECT_EQ(single.exitCode, 0) << single.output;
    // The single gzip file becomes one item, a.txt.
    EXPECT_EQ(testsupport::ReadFile(dir / "out/a.txt"), "a\n");

    // Cut short before its first tar header is complete: one gzip item
    // named after the file, and it fails.
    WriteBytes(dir / "cut.tgz", ReadBytes(dir / "tree.zip").substr(0, 60));
    // 60 bytes are fewer than one 512-byte tar header, so the data is taken as a single gzip item,
    // named after the file with .tgz changed to .tar. Inflating it fails, and nothing is written.
    const auto cut = KtUnzip("-d " + ShellQuote(dir / "cut") + " " + ShellQuote(dir / "cut.tgz"));
    EXPECT_EQ(cut.exitCode, 1) << cut.output;
    EXPECT_NE(cut.output.find("kt-unzip: cut.tar: Archive inflate error"), std::string::npos) << cut.output;
    EXPECT_EQ(Listing(dir / "cut"), "");
}

}  // namespace
