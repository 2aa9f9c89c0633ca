// The real launcher program against a real nginx, as the end-to-end tests
// run it: a release of a zip with a start script and a text file on the
// server, headless runs with the work folder in a temporary folder, what
// nginx was asked (from its access log) and what landed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "LauncherTestSupport.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "Wait.h"

namespace launchertest {

using testsupport::CommandResult;
using testsupport::NginxServer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ScopedEnv;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;
using Lines = std::vector<std::string>;

inline const std::string kManifest = "/korvane-tessup/apps/update/download.ini";
inline const std::string kOddDate = "Tue, 15 Nov 1994 12:45:26 GMT";

// Answers nginx gives besides its static files: a version line with a
// trailing blank, a document without any version line, files that trickle
// in or come slowly, and a 500 for the manifest or bad.zip while a marker
// file says so.
inline const std::string kServerConfig =
    "location = /odd/blank.txt { add_header Last-Modified \"" + kOddDate + " \"; }\n"
    "location = /odd/none.txt { return 200 \"no version\\n\"; }\n"
    "location = /files/trickle.txt { limit_rate 4; }\n"
    "location = /files/slow.bin { limit_rate 1m; }\n"
    "location = /files/bad.zip { if (-f $document_root/bad.500) { return 500; } }\n"
    "location = " + kManifest + " { if (-f $document_root/manifest.500) { return 500; } }\n";

struct NginxLauncherFixture : ::testing::Test {
    TempDir www, data, runtime, bin;
    std::unique_ptr<NginxServer> nginx;
    std::unique_ptr<ScopedEnv> host;
    ScopedEnv xdgData{"XDG_DATA_HOME", data.str()};
    ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", runtime.str()};
    ScopedEnv path{"PATH", bin.str() + ":/usr/bin:/bin"};
    std::string work = data / "Korvane Tessup";
    std::size_t logSeen = 0;

    void SetUp() override {
        if (!NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        if (RunCommand("command -v zip").exitCode != 0)
            GTEST_SKIP() << "zip is not installed";
        nginx = std::make_unique<NginxServer>(www.str(), kServerConfig);
        host = std::make_unique<ScopedEnv>("KORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(nginx->Port()));
        // The client: a zip with folders whose start script leaves a marker.
        Put("src/crm/start.sh", "#!/bin/sh\necho \"$PWD\" > started.txt\n");
        chmod((www / "src/crm/start.sh").c_str(), 0755);
        Put("src/crm/conf/client.properties", "queue=inbound\n");
        Zip("crm.zip", "crm");
        Put("files/notes.txt", "first notes\n");
        Manifest("[download]\n"
                 "crm=" + nginx->Url("/files/crm.zip") + "\n"
                 "notes=" + nginx->Url("/files/notes.txt") + "\n"
                 "[execute]\n"
                 "crm=crm/start.sh\n");
    }

    void Manifest(const std::string& text) { Put(kManifest.substr(1), text); }
    void Put(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(www / path).parent_path());
        WriteFile(www / path, bytes);
    }
    // Serves a changed file with a later Last-Modified.
    void Change(const std::string& path, const std::string& bytes) {
        Put(path, bytes);
        std::filesystem::last_write_time(www / path,
                                         std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    }
    // files/<name>: the tree src/<what> zipped.
    void Zip(const std::string& name, const std::string& what) {
        std::filesystem::create_directories(www / "files");
        ASSERT_EQ(RunCommand("cd " + ShellQuote(www / "src") + " && zip -qr ../files/" + name + " " + what).exitCode,
                  0);
    }
    // Runs the program without a display; a run that hangs is killed after a minute.
    CommandResult Run(const std::string& arguments = "", const std::string& prefix = "") {
        return RunCommand("timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY " + prefix + ShellQuote(KT_LAUNCHER_BINARY) +
                          arguments);
    }
    std::string RunLauncher(int expectedExit = 0) {
        const auto result = Run();
        EXPECT_EQ(result.exitCode, expectedExit) << result.output;
        return result.output;
    }
    // The access log's lines since the last call: connection serial,
    // request line, status, body bytes, agent.
    Lines NewLogLines() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nginx logs after answering
        const Lines all = nginx->AccessLog();
        const Lines fresh(all.begin() + static_cast<long>(std::min(logSeen, all.size())), all.end());
        logSeen = all.size();
        return fresh;
    }
    // The requests logged since the last call, as "METHOD /path".
    Lines NewRequests() {
        Lines requests;
        for (const std::string& line : NewLogLines()) {
            const auto first = line.find(' ') + 1;
            const auto third = line.find(' ', line.find(' ', first) + 1);
            requests.push_back(line.substr(first, third - first));
        }
        return requests;
    }
    Lines NewRequestsSorted() { return launchertest::ManifestFirst(NewRequests()); }
    // Every file and folder of the work folder but the log and the marker
    // of started programs, with its contents.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work)) {
            const std::string name = entry.path().lexically_relative(work).string();
            if (name != "launcher.log" && name != "started.txt")
                files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "/";
        }
        return files;
    }
    std::string LastModifiedLine(const std::string& path) {
        const auto result = RunCommand(ShellQuote(KT_GET_BINARY) + " -I " + ShellQuote(nginx->Url(path)));
        const auto at = result.output.find("Last-Modified:");
        NewRequests();  // not the launcher's
        return result.output.substr(at, result.output.find_first_of("\r\n", at) - at);
    }
    std::string Version(const std::string& name) { return ReadFile(work + "/Curr_" + name + "_Version.ini"); }
    bool Started() { return testsupport::WaitForFile(work + "/started.txt"); }
};

}  // namespace launchertest
