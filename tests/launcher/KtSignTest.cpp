// kt-sign as the administrator runs it: keys, signing a release, and
// checking one the way the launcher will.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Command.h"
#include "TempDir.h"
#include "launcher/Ed25519.h"
#include "launcher/Sha256.h"

using launcher::Base64Encode;
using launcher::Ed25519PrivateKey;
using launcher::Sha256Hex;
using testsupport::CommandResult;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

CommandResult KtSign(const std::string& arguments) {
    return RunCommand(ShellQuote(KT_SIGN_BINARY) + " " + arguments);
}

struct KtSignTest : ::testing::Test {
    TempDir dir;
    const std::string manifest = dir / "download.ini";
    const std::string signature = manifest + ".sig";
    const std::string files = dir / "files";
    const std::string key = KT_TEST_SIGNING_KEY;
    const std::string publicKey = Base64Encode(Ed25519PrivateKey::FromPem(ReadFile(key)).PublicKey());

    void SetUp() override {
        std::filesystem::create_directories(files);
        WriteFile(files + "/crm.zip", "zip bytes");
        WriteFile(files + "/my tool.exe", "tool bytes");
        WriteFile(manifest, "[download]\ncrm=http://upd/files/crm.zip\ntool=http://upd/bin/my%20tool.exe\n"
                            "[execute]\ncrm=crm/start.sh\n");
    }
    CommandResult SignIt(const std::string& more = "") {
        return KtSign("manifest " + ShellQuote(manifest) + " --key " + ShellQuote(key) + more);
    }
    CommandResult Verify(const std::string& more = "") {
        return KtSign("verify " + ShellQuote(manifest) + " --public-key " + publicKey + more);
    }
};

TEST_F(KtSignTest, KeygenWritesAPrivateKeyForItsOwnerAlone) {
    const std::string file = dir / "release.pem";
    // Standard output alone: the key, for a script to take.
    const CommandResult made =
        RunCommand("{ " + ShellQuote(KT_SIGN_BINARY) + " keygen " + ShellQuote(file) + " 2>/dev/null; }");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(made.output.size(), 45u) << "the public key and a line end: " << made.output;
    EXPECT_EQ(KtSign("public-key " + ShellQuote(file)).output, made.output);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string pem = ReadFile(file);
    const CommandResult again = KtSign("keygen " + ShellQuote(file));
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("exists already"), std::string::npos) << again.output;
    EXPECT_EQ(ReadFile(file), pem);
    EXPECT_EQ(KtSign("keygen " + ShellQuote(dir / "no/such/folder/key.pem")).exitCode, 1);
}

TEST_F(KtSignTest, ManifestFillsInDigestsRaisesTheSerialAndSigns) {
    const CommandResult first = SignIt(" --files " + ShellQuote(files));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string signed1 = "[download]\ncrm=http://upd/files/crm.zip\ntool=http://upd/bin/my%20tool.exe\n"
                                "[execute]\ncrm=crm/start.sh\n"
                                "[sha256]\ncrm=" + Sha256Hex("zip bytes") + "\ntool=" + Sha256Hex("tool bytes") +
                                "\n[manifest]\nserial=1\n";
    EXPECT_EQ(ReadFile(manifest), signed1);
    EXPECT_EQ(ReadFile(signature), Base64Encode(Ed25519PrivateKey::FromPem(ReadFile(key)).Sign(signed1)) + "\n");
    EXPECT_EQ(Verify().exitCode, 0);

    // A new release of one file: its digest is replaced in place.
    WriteFile(files + "/crm.zip", "new zip bytes");
    ASSERT_EQ(SignIt(" --files " + ShellQuote(files)).exitCode, 0);
    std::string signed2 = signed1;
    signed2.replace(signed2.find(Sha256Hex("zip bytes")), 64, Sha256Hex("new zip bytes"));
    signed2.replace(signed2.find("serial=1"), 8, "serial=2");
    EXPECT_EQ(ReadFile(manifest), signed2);
    const CommandResult verified = Verify(" --files " + ShellQuote(files));
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("good signature, serial 2"), std::string::npos) << verified.output;

    // Without --files the digests on record are signed again.
    ASSERT_EQ(SignIt().exitCode, 0);
    EXPECT_NE(ReadFile(manifest).find("serial=3"), std::string::npos);
    EXPECT_EQ(Verify().exitCode, 0);
}

// Whatever kt-sign cannot do, it does not do by halves: the manifest stays
// as it was and no signature is written.
TEST_F(KtSignTest, ASigningThatCannotBeDoneChangesNothing) {
    struct Case {
        const char* what;
        std::string manifest;  // "" keeps the fixture's
        std::string arguments;
        std::string reason;
    } cases[] = {
        {"a file missing from the folder", "", " --files " + ShellQuote(dir.str()), "cannot read"},
        {"no digests and no folder", "", "", "the entry \"crm\" has no SHA-256 digest"},
        {"a serial that is no number", "[download]\n[manifest]\nserial=seven\n", "", "cannot be raised"},
        {"the highest serial", "[download]\n[manifest]\nserial=18446744073709551615\n", "", "cannot be raised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.manifest.empty())
            WriteFile(manifest, c.manifest);
        const std::string before = ReadFile(manifest);
        const CommandResult result = SignIt(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
        EXPECT_EQ(ReadFile(manifest), before);
        EXPECT_FALSE(std::filesystem::exists(signature));
    }
    const CommandResult missing = KtSign("manifest " + ShellQuote(dir / "none.ini") + " --key " + ShellQuote(key));
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "none.ini")) << "a missing manifest is not created";
    WriteFile(dir / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(KtSign("manifest " + ShellQuote(manifest) + " --key " + ShellQuote(dir / "not-a-key.pem")).exitCode, 1);
}

TEST_F(KtSignTest, VerifySaysWhyALauncherWouldRefuse) {
    const Ed25519PrivateKey signer = Ed25519PrivateKey::FromPem(ReadFile(key));
    // The second "download" section is not read, so its entry needs no digest.
    const std::string release = "[download]\ncrm=http://upd/files/crm.zip\n[sha256]\ncrm=" +
                                      Sha256Hex("zip bytes") + "\n[download]\nlate=x\n[manifest]\nserial=4\n";
    std::filesystem::create_directories(dir / "other");
    WriteFile(dir / "other/crm.zip", "evil bytes");
    struct Case {
        const char* what;
        std::string manifest, signature;  // written as they are
        std::string arguments;
        int exitCode;
        std::string said;
    } cases[] = {
        {"a good release", release, Base64Encode(signer.Sign(release)), "", 0, "good signature, serial 4"},
        {"the files match", release, Base64Encode(signer.Sign(release)), " --files " + ShellQuote(files),
         0, "the files match"},
        {"a file that is missing", release, Base64Encode(signer.Sign(release)),
         " --files " + ShellQuote(dir.str()), 1, "cannot read"},
        {"a file that differs", release, Base64Encode(signer.Sign(release)), " --files " + ShellQuote(dir / "other"),
         1, "differs from the signed manifest's"},
        {"an edited manifest", release + "\n", Base64Encode(signer.Sign(release)), "", 1,
         "does not match"},
        {"another key", release, Base64Encode(Ed25519PrivateKey::Generate().Sign(release)), "", 1,
         "does not match"},
        {"an entry without a digest", "[download]\ncrm=u\n", Base64Encode(signer.Sign("[download]\ncrm=u\n")), "", 1,
         "the entry \"crm\" has no SHA-256 digest"},
        {"a huge signature file", release, std::string(1 << 20, 'A'), "", 1, "larger than a signature"},
        {"a public key with a character too many", release, Base64Encode(signer.Sign(release)), "x", 1,
         "update key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(manifest, c.manifest);
        WriteFile(signature, c.signature);
        const CommandResult result = Verify(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
    std::filesystem::remove(signature);
    EXPECT_EQ(Verify().exitCode, 1);
}

TEST_F(KtSignTest, AWrongCommandLineEndsWithStatusTwo) {
    const std::vector<std::string> wrong = {"",
                                            "sign x",
                                            "keygen",
                                            "keygen a b",
                                            "manifest " + manifest,
                                            "manifest " + manifest + " --key",
                                            "verify " + manifest,
                                            "verify " + manifest + " --key " + key,
                                            "public-key --files x k.pem"};
    for (const std::string& arguments : wrong) {
        const CommandResult result = KtSign(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments << "\n" << result.output;
        EXPECT_NE(result.output.find("kt-sign --help"), std::string::npos) << result.output;
    }
    EXPECT_EQ(KtSign("--help").exitCode, 0);
}

}  // namespace
