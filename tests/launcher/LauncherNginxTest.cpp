// The real launcher program against a real nginx: what it asks for (read
// from nginx's access log), what lands in the work folder, what starts,
// what it prints and logs, and how it ends.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "Command.h"
#include "LauncherTestSupport.h"
#include "NginxLauncherFixture.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "Wait.h"

using namespace launchertest;

namespace {

struct LauncherNginxTest : NginxLauncherFixture {};


TEST_F(LauncherNginxTest, FetchesOnceThenOnlyAsksThenFetchesWhatChanged) {
    RunLauncher();
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "GET " + kManifest, "GET /files/crm.zip",
                                          "GET /files/notes.txt", "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/crm/conf/client.properties"), "queue=inbound\n");
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_EQ(Version("crm"), "[version]\nver=" + LastModifiedLine("/files/crm.zip") + "\n");
    ASSERT_TRUE(Started()) << "the execute entry did not start";
    EXPECT_EQ(ReadFile(work + "/started.txt"), work + "\n");

    RunLauncher();
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "HEAD /files/crm.zip", "HEAD /files/notes.txt"}));

    Change("files/notes.txt", "second notes\n");
    RunLauncher();
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "GET /files/notes.txt", "HEAD /files/crm.zip",
                                          "HEAD /files/notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "second notes\n");
}

TEST_F(LauncherNginxTest, AnEntryThatIsGoneShowsItsMessageOnceAndKeepsTheOldCopy) {
    RunLauncher();
    NewRequests();
    std::filesystem::remove(www / "files/notes.txt");
    const std::string output = RunLauncher(1);
    EXPECT_EQ(Count(output, "Unable to download file : notes.txt"), 1u) << output;
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
}

// What the README promises when the server is down: one message for the
// server, not one per file, nothing touched, and the programs start all the
// same.
TEST_F(LauncherNginxTest, AServerThatIsDownCostsOneMessage) {
    RunLauncher();
    const auto before = Snapshot();
    std::filesystem::remove(work + "/started.txt");
    const std::string host = "http://127.0.0.1:" + std::to_string(nginx->Port());
    nginx.reset();
    const std::string output = RunLauncher(1);
    EXPECT_EQ(Count(output, "Application Launcher: The update server " + host +
                                " cannot be reached: Connection refused (#10061)\n"),
              1u)
        << output;
    EXPECT_EQ(Count(output, "Application Launcher: "), 1u) << output;
    EXPECT_EQ(Count(output, "failed: Connection refused"), 1u) << "the manifest's check, nothing more\n" << output;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Started());
}

// A release lands whole or not at all: whatever fails of it, nothing of it
// is installed (the files that did come stay out too), the run never hangs,
// the programs of the release in place start, the status is 1, and the
// next start tries the whole release again.
TEST_F(LauncherNginxTest, AFailingEntryKeepsTheWholeReleaseOut) {
    struct Case {
        const char* what;
        std::function<void()> prepare;  // serves files/bad.zip or plants what breaks it
        std::string message;            // as a run without a display prints it
    };
    const std::string damagedCrc = [&] {
        Put("src/bad/item.txt", "CORRUPT-ME-PLEASE");
        EXPECT_EQ(RunCommand("cd " + ShellQuote(www / "src") + " && zip -q0 ../bad.zip bad/item.txt").exitCode, 0);
        std::string zip = ReadFile(www / "bad.zip");
        zip[zip.find("CORRUPT-ME-PLEASE")] = 'X';
        return zip;
    }();
    const std::string notInstalled = "Application Launcher: The update could not be installed: cannot install ";
    const Case cases[] = {
        {"a page served as .zip", [&] { Put("files/bad.zip", "<html>Please log in</html>\n"); },
         "Application Launcher: Unable to extract file : bad.zip\n"},
        {"an item whose checksum fails", [&] { Put("files/bad.zip", damagedCrc); },
         "Application Launcher: Unable to extract file : bad.zip\n"},
        {"a file answering 500", [&] { std::filesystem::remove(www / "files/bad.zip"); },
         "Application Launcher: Unable to download file : bad.zip\n"},
        {"a folder of the zip is a file in the work folder",
         [&] {
             Put("src/clash/data.txt", "data");
             Zip("bad.zip", "clash");
             WriteFile(work + "/clash", "a file where the zip has a folder");
         },
         notInstalled + "\"clash\": something that is not a folder has its name"},
        {"the version cannot be recorded",
         [&] {
             Put("files/bad.zip", ReadFile(www / "files/crm.zip"));
             std::filesystem::create_directories(work + "/Curr_bad_Version.ini");
         },
         "Application Launcher: Cannot read " + work + "/Curr_bad_Version.ini: Is a directory\n"},
    };
    RunLauncher();
    const std::string installed = ReadFile(work + "/download.ini");
    Change(kManifest.substr(1), "[download]\n"
                                "bad=" + nginx->Url("/files/bad.zip") + "\n"
                                "crm=" + nginx->Url("/files/crm.zip") + "\n"
                                "notes=" + nginx->Url("/files/notes.txt") + "\n"
                                "[execute]\n"
                                "crm=crm/start.sh\n");
    Change("files/notes.txt", "second notes\n");
    const std::string saved = data / "saved";
    std::filesystem::copy(work, saved, std::filesystem::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(work);
        std::filesystem::copy(saved, work, std::filesystem::copy_options::recursive);
        std::filesystem::remove(work + "/started.txt");
        c.prepare();
        const auto before = Snapshot();
        NewRequests();
        const CommandResult result = Run();
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(Count(result.output, c.message), 1u) << result.output;
        EXPECT_EQ(Count(result.output, "Application Launcher: "), 1u) << result.output;
        EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
        EXPECT_EQ(Snapshot(), before) << "the old release, exactly";
        EXPECT_EQ(ReadFile(work + "/download.ini"), installed);
        EXPECT_TRUE(Started());
    }
    Put("files/bad.zip", ReadFile(www / "files/crm.zip"));
    std::filesystem::remove_all(work + "/Curr_bad_Version.ini");
    RunLauncher();
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "second notes\n");
    EXPECT_TRUE(std::filesystem::exists(work + "/Curr_bad_Version.ini"));
}

// Without write access to the work folder nothing can be fetched: each
// file says so, and the run still ends by itself.
TEST_F(LauncherNginxTest, AnUnwritableWorkFolderFailsItsFilesWithoutHanging) {
    std::string prefix;
    std::filesystem::create_directories(work);
    if (geteuid() == 0) {
        // Permissions do not bind root: run as nobody.
        if (RunCommand("command -v setpriv").exitCode != 0)
            GTEST_SKIP() << "setpriv is not installed";
        ASSERT_EQ(RunCommand("chown -R 65534:65534 " + ShellQuote(data.str()) + " " + ShellQuote(runtime.str()))
                      .exitCode, 0);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ASSERT_EQ(chmod(work.c_str(), 0555), 0);
    const CommandResult result = Run("", prefix);
    chmod(work.c_str(), 0755);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(Count(result.output, "Unable to download file : download.ini"), 1u) << result.output;
    EXPECT_NE(result.output.find("cannot write the log"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
}

// A work folder that cannot exist ends the run at once with status 2.
TEST_F(LauncherNginxTest, NoWorkFolderMeansTheRunCannotStart) {
    WriteFile(data / "not-a-folder", "");
    ScopedEnv blocked("XDG_DATA_HOME", data / "not-a-folder");
    const CommandResult result = Run();
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("Cannot create the work folder " + data / "not-a-folder/Korvane Tessup"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(NewRequests(), Lines{});
}

TEST_F(LauncherNginxTest, HelpAndVersionPrintWithoutAnUpdate) {
    struct Case {
        std::string arguments;
        int exitCode;
        std::string printed;
    } cases[] = {
        {" --help", 0, "Usage: ApplicationLauncher"},
        {" --version", 0, "ApplicationLauncher (Korvane Tessup) "},
        {" --bogus", 2, "unexpected argument \"--bogus\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.printed), std::string::npos) << result.output;
        EXPECT_EQ(NewRequests(), Lines{});
        EXPECT_FALSE(std::filesystem::exists(work));
    }
    EXPECT_NE(Run(" --help").output.find(nginx->Url(kManifest)), std::string::npos) << "names the manifest it uses";
}

// A jar is always run by java, fetched files get the usual mode, and a
// fetched program the manifest says to execute is made executable.
TEST_F(LauncherNginxTest, ProgramsStartAsTheManifestSays) {
    WriteFile(bin / "java", "#!/bin/sh\necho \"$*\" > \"$PWD/java.started\"\n");
    chmod((bin / "java").c_str(), 0755);
    Put("files/tool.sh", "#!/bin/sh\necho tool > tool.started\n");
    Manifest("[download]\n"
             "tool=" + nginx->Url("/files/tool.sh") + "\n"
             "[execute]\n"
             "tool=tool.sh\n"
             "[execute-java]\n"
             "agent=agent.jar\n");
    std::filesystem::create_directories(work);
    WriteFile(work + "/agent.jar", "PK\3\4 an executable jar is still no script");
    chmod((work + "/agent.jar").c_str(), 0755);

    const CommandResult result = Run("", "sh -c 'umask 022; exec \"$0\"' ");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(testsupport::WaitForFile(work + "/java.started")) << result.output;
    EXPECT_EQ(ReadFile(work + "/java.started"), "-jar " + work + "/agent.jar\n");
    ASSERT_TRUE(testsupport::WaitForFile(work + "/tool.started")) << result.output;
    struct stat info {};
    ASSERT_EQ(stat((work + "/download.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((work + "/tool.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0744u) << "executable for its owner only";
}

// The version is the Last-Modified line of the file's own answer, without
// the blanks around it; a file without one is never given another's.
TEST_F(LauncherNginxTest, VersionsAreTheFilesOwnLinesWithoutBlanks) {
    Put("odd/blank.txt", "blank\n");
    Manifest("[download]\n"
             "notes=" + nginx->Url("/files/notes.txt") + "\n"
             "none=" + nginx->Url("/odd/none.txt") + "\n"
             "blank=" + nginx->Url("/odd/blank.txt") + "\n");
    const std::string output = RunLauncher(1);  // the file without a version cannot be checked
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "GET " + kManifest, "GET /files/notes.txt",
                                          "GET /odd/blank.txt", "HEAD /files/notes.txt", "HEAD /odd/blank.txt",
                                          "HEAD /odd/none.txt"}));
    EXPECT_FALSE(std::filesystem::exists(work + "/Curr_none_Version.ini")) << Version("none");
    EXPECT_EQ(Version("blank"), "[version]\nver=Last-Modified: " + kOddDate + "\n");
    EXPECT_NE(output.find("check " + nginx->Url("/odd/none.txt") + ": 200 OK without a Last-Modified line"),
              std::string::npos)
        << output;

    RunLauncher(1);
    EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "HEAD /files/notes.txt", "HEAD /odd/blank.txt",
                                          "HEAD /odd/none.txt"}));
}

TEST_F(LauncherNginxTest, AManifestWithCarriageReturnLineEndsIsRead) {
    Manifest("[download]\r"
             "notes=" + nginx->Url("/files/notes.txt") + "\r"
             "[execute]\r"
             "notes=notes.txt\r");
    WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$*\" > \"$PWD/opened.txt\"\n");
    chmod((bin / "xdg-open").c_str(), 0755);
    RunLauncher();
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    ASSERT_TRUE(testsupport::WaitForFile(work + "/opened.txt"));
    EXPECT_EQ(ReadFile(work + "/opened.txt"), work + "/notes.txt\n");
}

// A login or error page that a proxy or server answers with 200 (a captive
// portal) does not replace the manifest, nor does a document too large to
// be one (it is cut off, not read whole): no file is touched in that run,
// not even asked for, the old manifest still says what to start, and the
// log says why.
TEST_F(LauncherNginxTest, OnlyAManifestReplacesTheManifest) {
    RunLauncher();
    const std::string manifest = ReadFile(work + "/download.ini");
    const struct {
        std::string answer, reason;
    } cases[] = {
        {"<html><body>Please log in to continue</body></html>\n", "none of the sections"},
        {"[download]\n" + std::string(1 << 20, ';') + "\n", "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove(work + "/started.txt");
        Change(kManifest.substr(1), c.answer);
        NewRequests();
        const std::string output = RunLauncher(1);
        EXPECT_EQ(Count(output, "Unable to download file : download.ini"), 1u) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_EQ(ReadFile(work + "/download.ini"), manifest);
        EXPECT_EQ(NewRequestsSorted(), (Lines{"HEAD " + kManifest, "GET " + kManifest, "HEAD /files/crm.zip",
                                              "HEAD /files/notes.txt"}))
            << "the files are not fetched";
        EXPECT_TRUE(Started());
    }
}

// A run that was killed mid-download leaves a temporary file behind; the
// next run, holding the lock, removes it.
TEST_F(LauncherNginxTest, StaleTemporaryFilesAreRemoved) {
    std::filesystem::create_directories(work + "/crm");
    WriteFile(work + "/.kt-part-AbC123", "half a download");
    WriteFile(work + "/crm/.kt-part-xyz789", "half an item");
    WriteFile(work + "/.kt-part-notmine.txt", "not one of ours");
    const std::string output = RunLauncher();
    EXPECT_FALSE(std::filesystem::exists(work + "/.kt-part-AbC123"));
    EXPECT_FALSE(std::filesystem::exists(work + "/crm/.kt-part-xyz789"));
    EXPECT_TRUE(std::filesystem::exists(work + "/.kt-part-notmine.txt"));
    EXPECT_NE(output.find("removed the stale temporary file " + work + "/.kt-part-AbC123"), std::string::npos)
        << output;
}

// Anybody who can write the work folder may create the lock file first. A
// file that is not ours is not used (not even when its owner holds a lock
// on it): the run says so and goes on without the lock instead of ending
// silently.
TEST_F(LauncherNginxTest, ALockFileThatIsNotOursDoesNotStopTheRun) {
    std::filesystem::create_directories(work);
    const std::string lockFile = work + "/.kt-lock";
    if (geteuid() == 0) {
        WriteFile(lockFile, "");
        chmod(lockFile.c_str(), 0666);
        ASSERT_EQ(chown(lockFile.c_str(), 65534, 65534), 0);
    } else {
        WriteFile(runtime / "elsewhere", "");
        std::filesystem::create_symlink(runtime / "elsewhere", lockFile);
    }
    const int held = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string output = RunLauncher();
    close(held);
    EXPECT_EQ(Count(output, "Cannot use the lock file " + lockFile), 2u) << "a message and a log line\n" << output;
    EXPECT_EQ(ReadFile(work + "/notes.txt"), "first notes\n");
    EXPECT_TRUE(Started());
}

// One update of a work folder at a time, whichever session starts it: a
// second start says so where its caller sees it and in the log, and ends.
TEST_F(LauncherNginxTest, ASecondStartSaysAnotherLauncherIsUpdating) {
    std::filesystem::create_directories(work);
    const int held = open((work + "/.kt-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const CommandResult result = Run();
    close(held);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "Application Launcher: another launcher is updating " + work +
                                 "; this start ends without doing anything\n");
    EXPECT_NE(ReadFile(work + "/launcher.log").find("another launcher is updating"), std::string::npos);
    EXPECT_EQ(NewRequests(), Lines{});
    EXPECT_FALSE(Started());
}

// A headless run whose output nobody reads any more (piped into head) still
// does its work; the programs it starts do not inherit its indifference to
// a closed pipe.
TEST_F(LauncherNginxTest, AReaderThatGoesAwayDoesNotEndTheRun) {
    Put("files/signals.sh", "#!/bin/sh\nsed -n 's/^SigIgn:\\t//p' /proc/$$/status > signals.txt\n");
    Manifest("[download]\n"
             "notes=" + nginx->Url("/files/notes.txt") + "\n"
             "signals=" + nginx->Url("/files/signals.sh") + "\n"
             "[execute]\n"
             "signals=signals.sh\n");
    const auto result = RunCommand("env --default-signal=PIPE sh -c " +
                                   ShellQuote("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " +
                                              ShellQuote(KT_LAUNCHER_BINARY) + " | head -c 10"));
    EXPECT_EQ(result.output.size(), 10u) << result.output;
    EXPECT_TRUE(std::filesystem::exists(work + "/Curr_notes_Version.ini"));
    ASSERT_TRUE(testsupport::WaitForFile(work + "/signals.txt"));
    const unsigned long ignored = std::stoul(ReadFile(work + "/signals.txt"), nullptr, 16);
    EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << ReadFile(work + "/signals.txt");
}

// The log names what was checked, fetched, extracted, recorded and started,
// with times, across runs; a headless run prints the same lines.
TEST_F(LauncherNginxTest, TheLogSaysWhatEachRunDid) {
    const std::string first = RunLauncher();
    ASSERT_TRUE(Started());
    Change("files/notes.txt", "second notes\n");
    const std::string second = RunLauncher();
    const std::string log = ReadFile(work + "/launcher.log");
    const std::string crm = nginx->Url("/files/crm.zip");
    const std::string crmVersion = LastModifiedLine("/files/crm.zip");
    const std::string notesVersion = LastModifiedLine("/files/notes.txt");
    const std::string expected[] = {
        "start: work folder " + work + ", manifest " + nginx->Url(kManifest),
        "check " + crm + ": 200 OK, " + crmVersion + " (recorded: nothing)",
        "fetched " + crm + ": " + std::to_string(std::filesystem::file_size(www / "files/crm.zip")) +
            " bytes for crm.zip",
        "extracted crm.zip: 4 items, 0 failed",
        "recorded " + work + "/Curr_crm_Version.ini: " + crmVersion,
        "started crm/start.sh: " + work + "/crm/start.sh",
        "end: 0 file(s) failed, exit status 0",
        "check " + crm + ": 200 OK, up to date: " + crmVersion,
        "recorded " + work + "/Curr_notes_Version.ini: " + notesVersion,
    };
    std::size_t at = 0;
    for (const std::string& line : expected) {
        SCOPED_TRACE(line);
        at = log.find(" " + line + "\n", at);
        ASSERT_NE(at, std::string::npos) << log;
    }
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d .+)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_NE(log.find(first.substr(first.find("start: ") - 20, 60)), std::string::npos)
        << "the headless output carries the log lines\n" << first;
    EXPECT_NE(second.find("up to date: " + crmVersion), std::string::npos) << second;
}

// A display that is named but cannot be opened is said; the run goes on
// without a window.
TEST_F(LauncherNginxTest, ADisplayThatCannotBeOpenedIsSaidAndTheRunGoesOn) {
    const CommandResult result = Run("", "env DISPLAY=:50123 ");  // nothing serves it
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("cannot open the display :50123 (DISPLAY); running without a window\n"), 0u)
        << result.output;
    EXPECT_NE(result.output.find("100%"), std::string::npos) << result.output;
    EXPECT_TRUE(Started());
}

// With a window, the message of a failing file waits for its OK; then the
// pass goes on to its end and the programs of the release in place start.
TEST_F(LauncherNginxTest, OnADisplayAFailureWaitsForItsOkAndTheRunGoesOn) {
    if (!launchertest::CanUseVirtualDisplay())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    RunLauncher();
    std::filesystem::remove(work + "/started.txt");
    Put("files/bad.zip", "<html>Please log in</html>\n");
    Change(kManifest.substr(1), "[download]\nbad=" + nginx->Url("/files/bad.zip") + "\ncrm=" +
                                    nginx->Url("/files/crm.zip") + "\n[execute]\ncrm=crm/start.sh\n");
    // The message box carries the application's title; with the focus (there is no
    // window manager to give it) Return presses its OK.
    const std::string script =
        "ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(KT_LAUNCHER_BINARY) + " & pid=$!; " +
        launchertest::WaitForWindow("box", "Application Launcher") +
        "echo \"box=$box\"; "
        // A loaded machine may map the box before it takes keys: press until it is gone.
        "while [ -n \"$box\" ] && kill -0 $pid 2>/dev/null && "
        "      xdotool search --onlyvisible --name '^Application Launcher$' >/dev/null 2>&1; do "
        "  xdotool windowfocus \"$box\" key Return 2>/dev/null; sleep 0.5; "
        "done; "
        "wait $pid; echo \"exit=$?\"";
    const auto result = launchertest::RunWithVirtualDisplay(script);
    EXPECT_EQ(result.output.find("box=\n"), std::string::npos) << "no message box\n" << result.output;
    EXPECT_NE(result.output.find("exit=1"), std::string::npos) << result.output;
    EXPECT_TRUE(Started());
    EXPECT_NE(ReadFile(work + "/launcher.log").find("extract bad.zip failed: "), std::string::npos);
}

TEST_F(LauncherNginxTest, ShowsItsProgressWindowOnADisplay) {
    if (!launchertest::CanUseVirtualDisplay())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
    // The second entry's server holds its answers until the picture is
    // taken, so the window is photographed mid-pass however slow the
    // machine is.
    const std::string pictureTaken = data / "picture-taken";
    testsupport::ScriptedHttpServer slow([&](const std::string& request, int) {
        testsupport::WaitForFile(pictureTaken, std::chrono::seconds(100));
        const std::string header = "HTTP/1.0 200 OK\r\nLast-Modified: " + kOddDate + "\r\nContent-Length: 5\r\n\r\n";
        return testsupport::ScriptedHttpServer::Reply{request.starts_with("HEAD ") ? header : header + "slow\n"};
    });
    Manifest("[download]\ncrm=" + nginx->Url("/files/crm.zip") + "\nslow=" + slow.Url("/slow.bin") +
             "\n[execute]\ncrm=crm/start.sh\n");
    const std::string shot = std::string(KT_BINARY_DIR) + "/launcher-progress.png";
    std::filesystem::remove(shot);
    const auto result = launchertest::RunOnVirtualDisplay(shot, 400, "echo done > " + ShellQuote(pictureTaken));
    EXPECT_NE(result.output.find("exit=0"), std::string::npos) << result.output;
    EXPECT_TRUE(std::filesystem::exists(shot)) << result.output;
    EXPECT_TRUE(std::filesystem::exists(work + "/crm/start.sh"));
    EXPECT_EQ(ReadFile(work + "/slow.bin"), "slow\n");
}

}  // namespace
