// The launcher's log, for whoever looks after the machine: what each run
// checked, fetched, extracted, recorded, removed and started, and why
// something failed, one line per event, each with its local time:
//
//   2024-05-02 08:15:03 check http://upd/files/crm.zip: 200 OK, Last-Modified: ...
//
// Lines are appended to a file across runs. When the file would grow
// beyond its limit it is renamed to the same name plus ".1" (replacing the
// one before) and a new file begins, so at most about twice the limit is
// kept. Every line also goes to OnLine, through which a run without a
// display prints it. Writing the log never fails a run: when the file
// cannot be written the lines still reach OnLine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class LockedFile;
}

namespace launcher {

class LauncherLog {
public:
    static constexpr std::uint64_t kDefaultLimit = 1024 * 1024;

    LauncherLog();
    ~LauncherLog();
    LauncherLog(const LauncherLog&) = delete;
    LauncherLog& operator=(const LauncherLog&) = delete;

    // Starts appending to path. Returns "" or, when the file cannot be
    // opened, the reason; lines then reach OnLine only.
    std::string Open(const std::string& path, std::uint64_t limit = kDefaultLimit);

    // Adds one line: the time, a blank and text. Control characters in text
    // (a server's reason phrase may hold any) are written as \xNN.
    void Add(const std::string& text);

    std::function<void(const std::string& line)> OnLine;

    // Adds one line to the log at path without taking it over: for a start
    // that finds another one running, which holds the log.
    static void AddTo(const std::string& path, const std::string& text);

private:
    void Append(const std::string& line);

    std::unique_ptr<platform::LockedFile> file_;
    std::string path_;
    std::uint64_t limit_ = kDefaultLimit;
};

}  // namespace launcher
