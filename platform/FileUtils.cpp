/*
 * Thin wrappers over std::filesystem and POSIX calls. The two execute-bit helpers let a caller
 * spot a program file it may not run and add execute permission for the owner.
 */
#include "platform/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace platform {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    std::error_code ec;
    // With an error_code, a failed look counts as absent. A final symbolic link is followed.
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool ForceDirectories(const std::string& path, std::string* reason) {
    std::error_code ec;
    // The error is not returned at once because an existing folder is success; the check below
    // decides.
    fs::create_directories(path, ec);
    if (DirectoryExists(path))
        return true;
    if (reason)
        *reason = ec ? ec.message() : "a file has its name";
    return false;
}

bool RenameFile(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool IsProgramWithoutExecuteBit(const std::string& path) {
    // O_NOFOLLOW rejects a link, and O_NONBLOCK keeps the open of a FIFO from waiting for a
    // writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    char head[4] = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = regular ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    const bool program = (got == 4 && std::string_view(head, 4) == "\x7f" "ELF") ||
                         (got >= 2 && std::string_view(head, 2) == "#!");
    return program && ::access(path.c_str(), X_OK) != 0;
}

bool AddOwnerExecuteBit(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // Keeps every other permission bit, so 0644 becomes 0744.
    return ::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR) == 0;
}

}  // namespace platform
