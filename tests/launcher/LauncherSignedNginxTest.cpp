// The launcher built with the test key against a real nginx, releases
// signed with kt-sign as an administrator signs them: a signed release
// updates as an unsigned one does, and every tampered variant is refused
// with the old files, versions and programs intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Command.h"
#include "LauncherTestSupport.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "Wait.h"

using launchertest::Count;
using testsupport::CommandResult;
using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScopedEnv;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

namespace {

// Relative to the web root, with no leading slash, so that it can be joined to www; the tests put
// "/" in front of it when they compare it with logged request paths.
const std::string kManifest = "korvane-tessup/apps/update/download.ini";
// Tests add the refused file's name to this prefix and count it in the output, so each refusal
// must be reported exactly once and must name the right file.
const std::string kNotSigned = "Application Launcher: The update is not signed correctly : ";

// Each test gets its own web root, XDG data and runtime folders; work is the launcher's folder
// under XDG_DATA_HOME. The ScopedEnv members and work are built from data and runtime, which are
// declared above them.
struct LauncherSignedNginxTest : ::testing::Test {
    TempDir www, data, runtime;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<ScopedEnv> host;
    ScopedEnv xdgData{"XDG_DATA_HOME", data.str()};
    ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", runtime.str()};
    std::string work = data / "Korvane Tessup";
    // How many access-log lines Requests has already returned, so that each call gives only the
    // requests made by the runs since the last call.
    std::size_t requestsSeen = 0;

    void SetUp() override {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        if (RunCommand("command -v zip").exitCode != 0)
            GTEST_SKIP() << "zip is not installed";
        nginx = std::make_unique<NginxServer>(www.str());
        // Set only after nginx is up, because the port is known only then; it stays set until the
        // fixture is destroyed.
        host = std::make_unique<ScopedEnv>("KORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(nginx->Port()));
        std::filesystem::create_directories(www / "src/crm");
        std::filesystem::create_directories(www / "files");
        std::filesystem::create_directories(www / "korvane-tessup/apps/update");
        WriteFile(www / "src/crm/start.sh", "#!/bin/sh\necho started > started.txt\n");
        // Zipped from inside src so that the archive's entries start with crm/, which gives the
        // crm/start.sh that the manifest's execute section names.
        EXPECT_EQ(RunCommand("cd " + ShellQuote(www / "src") + " && zip -qr ../files/crm.zip crm").exitCode, 0);
        WriteFile(www / "files/notes.txt", "first notes\n");
        // Kept so that the tampering test can put the unsigned manifest back before it signs again
        // for each case.
        release = "[download]\n"
                  "crm=" + nginx->Url("/files/crm.zip") + "\n"
                  "notes=" + nginx->Url("/files/notes.txt") + "\n"
                  "[execute]\n"
                  "crm=crm/start.sh\n";
        WriteFile(www / kManifest, release);
    }

    // kt-sign as the administrator runs it on the server's files.
    CommandResult KtSign(const std::string& arguments) {
        return RunCommand(ShellQuote(KT_SIGN_BINARY) + " " + arguments);
    }
    void Sign(const std::string& keyFile = KT_TEST_SIGNING_KEY) {
        // Signs the manifest on the server in place, along with the files folder; the later serial
        // checks show that each signing raises the serial.
        const auto result = KtSign("manifest " + ShellQuote(www / kManifest) + " --key " + ShellQuote(keyFile) +
                                   " --files " + ShellQuote(www / "files"));
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Gives a file on the server a later time, so that its Last-Modified changes.
    void Touch(const std::string& path) {
        // Each call moves the time one hour further (now+1h, then now+2h, and so on), so
        // Last-Modified always moves forward, even for touches made within the same second.
        std::filesystem::last_write_time(www / path,
                                         std::filesystem::file_time_type::clock::now() + std::chrono::hours(++hours));
    }
    CommandResult Run(const std::string& arguments = "") {
        // Arguments are appended with no separator, so they must start with a space, as "
        // --version" does; the timeout stops a run that hangs.
        return RunCommand("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " + ShellQuote(KT_SIGNED_LAUNCHER_BINARY) +
                          arguments);
    }
    // The requests nginx logged since the last call, as "METHOD /path".
    Lines Requests() { return launchertest::ManifestFirst(launchertest::RequestsSince(*nginx, requestsSeen)); }
    // The work folder but the log and the started programs' marker.
    std::map<std::string, std::string> WorkFolder() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
            const std::string name = entry.path().filename();
            // The log and the marker change on every run, so they are left out; what remains must
            // be byte-for-byte equal before and after a refused update.
            if (entry.is_regular_file() && name != "launcher.log" && name != "started.txt")
                files[entry.path().lexically_relative(work).string()] = ReadFile(entry.path().string());
        }
        return files;
    }
    // Waits for the marker because the started program writes it after the launcher has handed it
    // off.
    bool Started() { return testsupport::WaitForFile(work + "/started.txt"); }

    std::string release;  // the manifest before it is signed
    int hours = 0;
};

TEST_F(LauncherSignedNginxTest, ASignedReleaseUpdatesAsAnUnsignedOneDoes) {
    Sign();
    const std::string m = "/" + kManifest;
    auto result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The first run fetches the manifest, its signature and both files, then asks each file's
    // version with a HEAD.
    EXPECT_EQ(Requests(), (Lines{"HEAD " + m, "GET " + m, "GET " + m + ".sig", "GET /files/crm.zip",
                                 "GET /files/notes.txt", "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_TRUE(Started());
    EXPECT_NE(result.output.find("verified, serial 1"), std::string::npos) << result.output;

    result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Nothing has changed, so only HEADs go out and nothing is fetched again.
    EXPECT_EQ(Requests(), (Lines{"HEAD " + m, "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));

    WriteFile(www / "files/notes.txt", "second notes\n");
    // Touched before signing so that the launcher sees a new Last-Modified for notes.txt and
    // fetches only that file.
    Touch("files/notes.txt");
    Sign();
    // Signing rewrites the manifest, so it is touched afterwards to make its time later than the
    // one the launcher recorded.
    Touch(kManifest);
    result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(Requests(), (Lines{"HEAD " + m, "GET " + m, "GET " + m + ".sig", "GET /files/notes.txt",
                                 "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "second notes\n");
    // The second signing gave serial 2, and the launcher records it beside the versions.
    EXPECT_NE(ReadFile(work + "/Curr_download_Version.ini").find("[manifest]\nserial=2\n"), std::string::npos);
}

TEST_F(LauncherSignedNginxTest, EveryTamperedReleaseIsRefused) {
    TempDir keys;
    struct Case {
        const char* what;
        std::function<void()> tamper;
        std::string refused;  // the file the message names
    } cases[] = {
        {"a flipped byte in a file",
         [&] {
             // Same length and only one character differs; the touch makes the launcher fetch the
             // changed file.
             WriteFile(www / "files/notes.txt", "first notez\n");
             Touch("files/notes.txt");
         },
         "notes.txt"},
        {"a manifest edited after signing",
         [&] {
             // The signature no longer matches once a section has been added after signing.
             WriteFile(www / kManifest, ReadFile(www / kManifest) + "[execute-java]\nevil=evil.jar\n");
             Touch(kManifest);
         },
         "download.ini"},
        {"a missing signature",
         [&] {
             Sign();
             Touch(kManifest);
             std::filesystem::remove(www / kManifest + ".sig");
         },
         "download.ini"},
        {"a signature by another key",
         [&] {
             // A second key made in a temporary folder; a signature made with it must not pass the
             // key the launcher was built with.
             ASSERT_EQ(KtSign("keygen " + ShellQuote(keys / "other.pem")).exitCode, 0);
             Sign(keys / "other.pem");
             Touch(kManifest);
         },
         "download.ini"},
        {"an older serial",
         [&] {
             // The serial-1 pair is saved, serial 2 is signed and accepted, and then the saved
             // serial-1 pair is put back: it is correctly signed, but older.
             const std::string oldManifest = ReadFile(www / kManifest);
             const std::string oldSignature = ReadFile(www / kManifest + ".sig");
             Sign();
             Touch(kManifest);
             ASSERT_EQ(Run().exitCode, 0) << "serial 2 is taken";
             WriteFile(www / kManifest, oldManifest);
             WriteFile(www / kManifest + ".sig", oldSignature);
             Touch(kManifest);
         },
         "download.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty work folder, a release signed with the test key and one
        // good run, so no case sees another case's leftovers.
        std::filesystem::remove_all(work);
        WriteFile(www / "files/notes.txt", "first notes\n");
        WriteFile(www / kManifest, release);
        Sign();
        Touch(kManifest);
        ASSERT_EQ(Run().exitCode, 0);
        c.tamper();
        // Taken after the tampering, because the older-serial case itself runs the launcher once;
        // the refused run must leave exactly this state.
        const auto before = WorkFolder();
        // Removed so that Started proves the old programs were started again by the refused run.
        std::filesystem::remove(work + "/started.txt");

        const CommandResult result = Run();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(Count(result.output, kNotSigned + c.refused), 1u) << result.output;
        // Besides the refusal there must be no second message, such as a download failure.
        EXPECT_EQ(Count(result.output, "Application Launcher: "), 1u) << "no other message\n" << result.output;
        EXPECT_EQ(WorkFolder(), before);
        EXPECT_TRUE(Started()) << "the old manifest's programs start";
    }
}

// A server that cannot be reached is no signing problem: the message is
// that of an unsigned launcher.
TEST_F(LauncherSignedNginxTest, AServerThatIsDownIsNoSigningProblem) {
    Sign();
    ASSERT_EQ(Run().exitCode, 0);
    // Destroying the server takes the update host away after a good signed run, so the next run
    // fails while it connects and never gets as far as checking the signature.
    nginx.reset();
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: The update server "), 1u) << result.output;
    EXPECT_EQ(Count(result.output, "Application Launcher: "), 1u) << result.output;
    EXPECT_EQ(Count(result.output, "not signed"), 0u) << result.output;
}

TEST_F(LauncherSignedNginxTest, VersionNamesTheKeyAndKtSignAgreesWithTheLauncher) {
    const CommandResult version = Run(" --version");
    const std::string publicKey = KtSign("public-key " + ShellQuote(KT_TEST_SIGNING_KEY)).output;
    // The key text is 45 characters long; --version must show all of them after "the key ", while
    // only the first 44 are passed to verify.
    ASSERT_EQ(publicKey.size(), 45u) << publicKey;
    EXPECT_NE(version.output.find("Updates must be signed with the key " + publicKey), std::string::npos)
        << version.output;
    Sign();
    const CommandResult verify = KtSign("verify " + ShellQuote(www / kManifest) + " --public-key " +
                                        publicKey.substr(0, 44) + " --files " + ShellQuote(www / "files"));
    // kt-sign must accept, with the key text the launcher shows, the same signed release that the
    // launcher then updates from.
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_EQ(Run().exitCode, 0);
}

}  // namespace
