// File-system operations the archive extractor needs: creating folders one
// level at a time, setting permissions and times, the process's umask,
// local-time conversion for stored dates, and removing files.
//
// Paths are "/"-separated UTF-8 byte strings. Functions that change a file
// never follow a symbolic link at the last path component where the system
// allows it, so that an archive cannot redirect a change elsewhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A file-system call failed; ErrorCode() is the system's error number.
class EInOutError : public std::runtime_error {
public:
    EInOutError(const std::string& aText, int aErrorCode)
        : std::runtime_error(aText), errorCode_(aErrorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// Anything of that name, a dangling symbolic link included.
bool PathExists(const std::string& path);

// Creates one folder (its parent must exist) with mode 0777 less the umask.
// An existing folder is fine. Throws EInOutError otherwise.
void CreateFolder(const std::string& path);

// Removes a file or a symbolic link; false when it could not.
bool RemoveFile(const std::string& path);

// The process's file-creation mask, read once.
unsigned ProcessUmask();

// Permission bits of a folder or file; false when they could not be set.
bool SetPathMode(const std::string& path, unsigned mode);

// Sets the access and modification times of a path (not following a final
// symbolic link) to aUnixTime seconds; false when they could not be set.
bool SetPathTime(const std::string& path, std::int64_t aUnixTime);

// The seconds since 1970 (UTC) of a local wall-clock time in the current
// time zone. False for fields that do not name a real date and time.
bool UnixTimeFromLocal(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t& aUnixTime);

// The folder holding the running program, without a trailing "/".
std::string ExecutableFolder();

}  // namespace platform
