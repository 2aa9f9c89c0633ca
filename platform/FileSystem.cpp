#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LocalTime.h"

namespace platform {

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw EInOutError("Cannot create folder \"" + path + "\". " + std::strerror(error), error);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

unsigned ProcessUmask() {
    // umask() can only be read by setting it; doing that once, before any
    // extraction runs, keeps the window in which it is changed tiny.
    static const unsigned mask = [] {
        const mode_t old = ::umask(022);
        ::umask(old);
        return static_cast<unsigned>(old);
    }();
    return mask;
}

bool SetPathMode(const std::string& path, unsigned mode) {
    // fchmodat cannot skip symbolic links on Linux; lstat first so that a
    // link planted at the path does not pass the change to its target.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool SetPathTime(const std::string& path, std::int64_t aUnixTime) {
    struct timespec times[2] {};
    times[0].tv_sec = static_cast<time_t>(aUnixTime);
    times[1].tv_sec = static_cast<time_t>(aUnixTime);
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool UnixTimeFromLocal(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t& aUnixTime) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;  // the zone's rule for that date decides
    time_t result = 0;
    {
        const std::lock_guard lock(TimeZoneMutex());
        result = ::mktime(&fields);
    }
    // mktime normalises out-of-range fields (31 April becomes 1 May); a date
    // that does not come back unchanged does not exist.
    if (result == static_cast<time_t>(-1) || fields.tm_mday != day || fields.tm_mon != month - 1 ||
        fields.tm_year != year - 1900)
        return false;
    aUnixTime = static_cast<std::int64_t>(result);
    return true;
}

std::string ExecutableFolder() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace platform
