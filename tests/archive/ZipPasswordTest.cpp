// Traditionally encrypted items: the right password, given or asked for,
// decrypts every method as unzip does; wrong ones are retried as often as
// PasswordRetries allows; a wrong password that passes the one-byte check
// fails by the CRC-32 or the decoder and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipBuilder.h"
#include "ZipFixtures.h"
#include "codecs/AbDfDecryptStream.h"
#include "platform/MemoryStream.h"

namespace {

using namespace ziptest;
using testsupport::ShellQuote;

const std::string kPassword = "secret";

// The files of the tool-made archives: one that zip deflates, one it stores.
const std::string& PasswordSources() {
    // Built once per process by the static's initializer; the fixed modification time gives the
    // tool-made archives the same item times on every run.
    static const std::string folder = [] {
        const std::string src = FixtureRoot() / "password-src";
        MakeFile(src + "/text.txt", Compressible(50000));
        MakeFile(src + "/tiny.txt", "hello\n");
        RunOrThrow("touch -d '2024-05-06 07:08:10' " + ShellQuote(src + "/text.txt") + " " + ShellQuote(src + "/tiny.txt"));
        return src;
    }();
    return folder;
}

// zip encrypts as it streams: every item has a data descriptor, and its
// header is checked against the time.
std::string ZipEncrypted() {
    // The lambda is handed the path at which the archive is to be written.
    return Fixture("zip-encrypted.zip", [](const std::string& aPath) {
        RunOrThrow("cd " + ShellQuote(PasswordSources()) + " && zip -q -P " + kPassword + " " + ShellQuote(aPath) +
                   " text.txt tiny.txt");
    });
}

// zip writing to a pipe: the local headers hold no sizes either.
std::string ZipEncryptedToPipe() {
    return Fixture("zip-encrypted-pipe.zip", [](const std::string& aPath) {
        // With "-" as its archive name zip writes to standard output, and the pipe through cat
        // keeps zip from seeking back to fill in the local headers.
        RunOrThrow("cd " + ShellQuote(PasswordSources()) + " && zip -q -P " + kPassword + " - text.txt tiny.txt | cat > " +
                   ShellQuote(aPath));
    });
}

// 7-Zip: no data descriptors, headers checked against the CRC-32.
std::string SevenZipEncrypted() {
    return Fixture("7z-encrypted.zip", [](const std::string& aPath) {
        // -mem=ZipCrypto selects traditional encryption; -bd and -bso0 silence 7-Zip's progress
        // and output.
        RunOrThrow("cd " + ShellQuote(PasswordSources()) + " && 7zz a -tzip -bd -bso0 -p" + kPassword +
                   " -mem=ZipCrypto " + ShellQuote(aPath) + " text.txt tiny.txt");
    });
}

// The imploded program of an old writer's archive, encrypted: no tool
// makes such items today, but unzip reads them.
std::string ImplodedEncrypted() {
    // Reuses the imploded data of an item in a legacy archive, re-encrypted under kPassword.
    return Fixture("imploded-encrypted.zip", [](const std::string& aPath) {
        const std::string source = ReadBytes(LegacyFixture("Zip.implode.zip"));
        const std::size_t central = CentralHeaderOf(source, "EXE/TEST.EXE");
        const TDataPlace data = DataOf(source, "EXE/TEST.EXE");
        TBuildItem item;
        item.name = "TEST.EXE";
        // Method 6 is implode in the ZIP format.
        item.method = 6;
        // Reads the central header's general-purpose flags at offset 8, keeps bits 1 and 2, which
        // shape imploded data, and sets bit 0 for encryption; bit 3 stays clear, so there is no
        // data descriptor.
        item.flags = static_cast<std::uint16_t>(1 | (static_cast<std::uint8_t>(source[central + 8]) & 6));
        item.crc = Le32(source, central + 16);
        item.uncompressedSize = Le32(source, central + 24);
        // Without a data descriptor the header's check byte is the CRC-32's top byte.
        item.data = Encrypt(source.substr(data.offset, data.size), kPassword, static_cast<std::uint8_t>(item.crc >> 24));
        WriteBytes(aPath, BuildZip({item}));
    });
}

// A single small encrypted item, so each retry case has exactly one failure or none.
std::string OneEncryptedItem() {
    return Fixture("one-encrypted.zip", [](const std::string& aPath) {
        WriteBytes(aPath, BuildZip({EncryptedItem("one.txt", "one\n", kPassword)}));
    });
}

// --- Extracting with passwords --------------------------------------------------

struct TPasswords {
    std::string given;
    // When set, ExtractWith installs an OnNeedPassword handler that answers from answers.
    bool handler = false;
    std::vector<std::string> answers{};  // the handler's, in turn; the last one repeats
    // Narrowed to std::uint8_t for SetPasswordRetries.
    int retries = 3;
};

struct TPasswordRun {
    std::vector<std::string> failed;  // "name: message" per failed item
    // Counts the handler's calls.
    int asked = 0;
};

TPasswordRun ExtractWith(const std::string& aArchive, const std::string& aFolder, const TPasswords& aPasswords,
                         const std::string& aMask = "*") {
    TPasswordRun run;
    fs::create_directories(aFolder);
    archive::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    unzipper.SetPassword(aPasswords.given);
    unzipper.SetPasswordRetries(static_cast<std::uint8_t>(aPasswords.retries));
    if (aPasswords.handler)
        unzipper.OnNeedPassword = [&](archive::TObject&, std::string& aNewPassword) {
            // The index stops at the last answer, so it repeats; with the handler on, answers must
            // hold at least one entry.
            aNewPassword = aPasswords.answers[std::min<std::size_t>(run.asked, aPasswords.answers.size() - 1)];
            ++run.asked;
        };
    unzipper.OnProcessItemFailure = [&](archive::TObject&, archive::TAbArchiveItem& aItem, archive::TAbProcessType,
                                        archive::TAbErrorClass, std::int32_t) {
        // The failure text is read from the archive while the failure is being reported.
        run.failed.push_back(aItem.FileName() + ": " + unzipper.Archive()->ItemFailureText());
    };
    unzipper.SetFileName(aArchive);
    unzipper.SetBaseDirectory(aFolder);
    unzipper.ExtractFiles(aMask);
    return run;
}

struct TEncryptedArchive {
    const char* name;
    std::string (*archive)();
    const char* password;
};

void PrintTo(const TEncryptedArchive& aCase, std::ostream* aOut) { *aOut << aCase.name; }

const TEncryptedArchive kEncryptedArchives[] = {
    {"zip, deflated and stored", ZipEncrypted, "secret"},
    {"zip to a pipe", ZipEncryptedToPipe, "secret"},
    {"7-Zip, deflated and stored", SevenZipEncrypted, "secret"},
    {"imploded", ImplodedEncrypted, "secret"},
    {"an old writer, stored", [] { return LegacyFixture("zipcrypto.zip"); }, "test"},
    {"a commercial writer, deflated", [] { return LegacyFixture("Zip.deflate.pkware.zip"); }, "12345678"},
};

class EncryptedArchiveTest : public ::testing::TestWithParam<TEncryptedArchive> {};

TEST_P(EncryptedArchiveTest, TheRightPasswordExtractsWhatUnzipExtracts) {
    testsupport::TempDir dir;
    // Only given is set; there is no handler, and retries keep their default of 3.
    const TPasswordRun run = ExtractWith(GetParam().archive(), dir / "ours", {GetParam().password});
    EXPECT_EQ(Joined(run.failed), "");
    ExpectSameFiles(dir / "ours", UnzipWithInfoZip(GetParam().archive(), dir / "theirs", GetParam().password));
}

TEST_P(EncryptedArchiveTest, TheRightPasswordThroughOnNeedPasswordIsAskedOnceAndKept) {
    testsupport::TempDir dir;
    // With no given password every item needs the handler; one call for all items shows that the
    // answer is kept after it succeeds.
    const TPasswordRun run = ExtractWith(GetParam().archive(), dir / "ours", {"", true, {GetParam().password}});
    EXPECT_EQ(Joined(run.failed), "");
    EXPECT_EQ(run.asked, 1);
    ExpectSameFiles(dir / "ours", UnzipWithInfoZip(GetParam().archive(), dir / "theirs", GetParam().password));
}

INSTANTIATE_TEST_SUITE_P(Archives, EncryptedArchiveTest, ::testing::ValuesIn(kEncryptedArchives),
                         ParamName<TEncryptedArchive>);

struct TRetryCase {
    const char* name;
    TPasswords passwords;
    int asked;
    const char* failure;  // the message of the one item, "" for success
};

void PrintTo(const TRetryCase& aCase, std::ostream* aOut) { *aOut << aCase.name; }

// "Tried four times" is the given password plus three asked-for answers, one per retry. An empty
// answer fails as an invalid password when nothing was tried yet, but aborts once a wrong one was.
// With zero retries the handler is never asked, though it would answer correctly.
const TRetryCase kRetryCases[] = {
    {"no password and no handler", {}, 0, "Cannot extract file - invalid password"},
    {"a wrong password and no handler", {"wrong"}, 0, "Cannot extract file - invalid password"},
    {"a wrong password, tried four times", {"wrong", true, {"wrong"}}, 3, "Cannot extract file - invalid password"},
    {"asked for, wrong three times", {"", true, {"wrong"}}, 3, "Cannot extract file - invalid password"},
    {"asked for, right the second time", {"", true, {"wrong", "secret"}}, 2, ""},
    {"a wrong password, then the right one", {"wrong", true, {"secret"}}, 1, ""},
    {"no answer to the first question", {"", true, {""}}, 1, "Cannot extract file - invalid password"},
    {"no answer after a wrong password", {"wrong", true, {""}}, 1, "Process aborted by user"},
    {"no retries", {"wrong", true, {"secret"}, 0}, 0, "Cannot extract file - invalid password"},
    {"more retries", {"", true, {"a", "b", "c", "d", "secret"}, 5}, 5, ""},
};

class PasswordRetryTest : public ::testing::TestWithParam<TRetryCase> {};

// A failed item must leave nothing in the output folder.
TEST_P(PasswordRetryTest, AskAndFailAsConfigured) {
    testsupport::TempDir dir;
    const TPasswordRun run = ExtractWith(OneEncryptedItem(), dir / "out", GetParam().passwords);
    EXPECT_EQ(run.asked, GetParam().asked);
    if (*GetParam().failure == '\0') {
        EXPECT_EQ(Joined(run.failed), "");
        EXPECT_EQ(Listing(dir / "out"), "one.txt\n");
    } else {
        EXPECT_EQ(Joined(run.failed), std::string("one.txt: ") + GetParam().failure + "\n");
        EXPECT_EQ(Listing(dir / "out"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordRetryTest, ::testing::ValuesIn(kRetryCases), ParamName<TRetryCase>);

TEST(ZipPassword, WithoutAPasswordNoItemDataIsRead) {
    // Item data shorter than the encryption header: reading it would fail
    // with a read error, so the password failure shows that it was not read.
    TBuildItem cut = EncryptedItem("cut.txt", "data", kPassword);
    // Five bytes is less than the 12-byte encryption header.
    cut.data.resize(5);
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", BuildZip({cut}));
    EXPECT_EQ(Joined(ExtractWith(dir / "x.zip", dir / "a", {}).failed),
              "cut.txt: Cannot extract file - invalid password\n");
    // With the right password the data is read, so the cut bytes surface as a read error.
    EXPECT_EQ(Joined(ExtractWith(dir / "x.zip", dir / "b", {kPassword}).failed), "cut.txt: Stream read error\n");
}

TEST(ZipPassword, ItemsWithADataDescriptorAreCheckedAgainstTheirTime) {
    // Flags 1 | 8 mark the items as encrypted with a data descriptor, so the extractor takes the
    // check byte from the time.
    TBuildItem byTime = EncryptedItem("time.txt", "checked by time\n", kPassword, 1 | 8);
    TBuildItem byCrc = EncryptedItem("crc.txt", "checked by CRC\n", kPassword, 1 | 8);
    // Re-encrypted with the CRC's top byte as the check, which must then fail because the time's
    // top byte is expected.
    byCrc.data = Encrypt("checked by CRC\n", kPassword, static_cast<std::uint8_t>(byCrc.crc >> 24));
    // If the two bytes matched, crc.txt would pass and the test would prove nothing.
    ASSERT_NE(byCrc.crc >> 24, byCrc.time >> 8);
    testsupport::TempDir dir;
    WriteBytes(dir / "x.zip", BuildZip({byTime, byCrc}));
    EXPECT_EQ(Joined(ExtractWith(dir / "x.zip", dir / "out", {kPassword}).failed),
              "crc.txt: Cannot extract file - invalid password\n");
    EXPECT_EQ(testsupport::ReadFile(dir / "out/time.txt"), "checked by time\n");
}

// The local header's flags, time and the item's CRC-32 give the check
// value, as they do for the extraction.
std::uint32_t CheckValueOf(const std::string& aBytes, const std::string& aName) {
    const std::size_t central = CentralHeaderOf(aBytes, aName);
    // The local header's offset sits at offset 42 of the central header.
    const std::size_t local = Le32(aBytes, central + 42);
    // Bit 3 of the local flags marks a data descriptor; then the 16-bit MS-DOS time at offset 10
    // moves to the top, so a time of 0x6A3B gives 0x6A3B0000 and a check byte of 0x6A.
    if (static_cast<std::uint8_t>(aBytes[local + 6]) & 8)
        return (Le32(aBytes, local + 10) & 0xFFFF) << 16;
    return Le32(aBytes, central + 16);
}

// A wrong password that the one-byte check lets through, found by trying.
std::string PasswordPassingTheCheck(const std::string& aArchive, const std::string& aName) {
    const std::string bytes = ReadBytes(aArchive);
    const TDataPlace data = DataOf(bytes, aName);
    // Tries "wrong0", "wrong1" and so on; the loop ends only when one passes the check.
    for (int i = 0;; ++i) {
        const std::string candidate = "wrong" + std::to_string(i);
        // A fresh stream per candidate, since each check consumes the encryption header.
        platform::TMemoryStream raw(std::string_view(bytes).substr(data.offset, data.size));
        codecs::TAbDfDecryptStream stream(raw, candidate, CheckValueOf(bytes, aName));
        if (stream.IsValid())
            return candidate;
    }
}

TEST(ZipPassword, AWrongPasswordThatPassesTheCheckFailsAndLeavesTheOldFile) {
    const struct {
        std::string (*archive)();
        const char* item;
    } cases[] = {
        {ZipEncrypted, "text.txt"}, {ZipEncrypted, "tiny.txt"}, {SevenZipEncrypted, "text.txt"},
        {SevenZipEncrypted, "tiny.txt"}, {ImplodedEncrypted, "TEST.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const std::string password = PasswordPassingTheCheck(c.archive(), c.item);
        testsupport::TempDir dir;
        MakeFile(dir / ("out/" + std::string(c.item)), "older copy\n");
        // The item's name is the mask, so only it is extracted; with no retries and no handler the
        // one failure comes from the data, not the check.
        const TPasswordRun run = ExtractWith(c.archive(), dir / "out", {password, false, {}, 0}, c.item);
        ASSERT_EQ(run.failed.size(), 1u);
        EXPECT_EQ(run.failed[0].find("invalid password"), std::string::npos) << run.failed[0];
        // The earlier copy must survive a failed extraction.
        EXPECT_EQ(testsupport::ReadFile(dir / ("out/" + std::string(c.item))), "older copy\n");
        // No partial file named with ".kt-part" may remain after the failure.
        EXPECT_EQ(Listing(dir / "out").find(".kt-part"), std::string::npos) << Listing(dir / "out");
    }
}

}  // namespace
