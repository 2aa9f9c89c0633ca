/*
 * Makes changes below a base folder by walking each path one component at a time with descriptors.
 * Each public function first splits and checks the path. OpenParent then opens the base and every
 * folder up to the last component, and a final *at call acts on the last name relative to that
 * descriptor. Descriptor closes each folder when it goes out of scope, and Fail turns a failure
 * into EInOutError.
 */
#include "platform/FolderMoves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // The swap hands this object's old descriptor to the moved-from object, whose destructor
    // closes it.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw EInOutError(what + " \"" + path + "\": " + std::strerror(error), error);
}

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    // Empty parts are skipped: "a//b/" gives a and b, a leading slash is dropped, and an empty
    // path gives no parts.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The base folder itself may be reached through a link.
Descriptor OpenBase(const std::string& base) {
    // O_PATH opens the folder only as a starting point for *at calls, so no read permission on it
    // is needed.
    Descriptor fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        Fail("Cannot open the folder", base, errno);
    return fd;
}

// A folder below `at`, never through a link: O_NOFOLLOW makes a link fail
// with ELOOP and O_DIRECTORY anything else with ENOTDIR.
int OpenFolderAt(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder that holds the last of parts, below base. With create, missing
// folders are made; without, a missing one gives an invalid descriptor.
// Anything but a real folder on the way throws.
Descriptor OpenParent(const std::string& base, const std::vector<std::string>& parts, bool create,
                      const std::string& path) {
    Descriptor folder = OpenBase(base);
    // All parts but the last are walked. For "a/b/c" it opens a, then b, returns b and leaves c to
    // the caller.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int fd = OpenFolderAt(folder.get(), parts[i]);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means another process made the folder after the failed open. Either way the
            // folder is opened again, and a link is still refused.
            if (::mkdirat(folder.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
                Fail("Cannot create a folder for", path, errno);
            fd = OpenFolderAt(folder.get(), parts[i]);
        }
        if (fd < 0 && errno == ENOENT && !create)
            return Descriptor();
        if (fd < 0)
            Fail("Cannot reach", path, errno == ELOOP ? ENOTDIR : errno);
        // Replacing folder closes the level above, so only the current level stays open.
        folder = Descriptor(fd);
    }
    return folder;
}

std::vector<std::string> CheckedComponents(const std::string& path) {
    std::vector<std::string> parts = Components(path);
    if (parts.empty())
        Fail("Cannot use the path", path, EINVAL);
    for (const std::string& part : parts) {
        if (part == "." || part == "..")
            Fail("Cannot use the path", path, EINVAL);
    }
    return parts;
}

}  // namespace

void MoveBelow(const std::string& base, const std::string& source, const std::string& target) {
    // Both paths are checked before anything is opened, so a bad target creates no folders.
    const auto from = CheckedComponents(source);
    const auto to = CheckedComponents(target);
    // The source's folders are never created; only the target's are.
    const Descriptor fromFolder = OpenParent(base, from, false, source);
    if (!fromFolder.valid())
        Fail("Cannot move", source, ENOENT);
    const Descriptor toFolder = OpenParent(base, to, true, target);
    if (::renameat(fromFolder.get(), from.back().c_str(), toFolder.get(), to.back().c_str()) != 0)
        Fail("Cannot move \"" + source + "\" to", target, errno);
}

void CreateFoldersBelow(const std::string& base, const std::string& path, unsigned mode) {
    const auto parts = CheckedComponents(path);
    const Descriptor parent = OpenParent(base, parts, true, path);
    if (::mkdirat(parent.get(), parts.back().c_str(), mode) == 0)
        return;
    // Saved because OpenFolderAt below overwrites errno.
    const int error = errno;
    const int existing = OpenFolderAt(parent.get(), parts.back());
    if (existing >= 0) {
        ::close(existing);
        return;
    }
    // EEXIST with no folder that opens means a file, a link or some other object has the name.
    Fail("Cannot create the folder", path, error == EEXIST ? ENOTDIR : error);
}

bool RemoveBelow(const std::string& base, const std::string& path) {
    const auto parts = CheckedComponents(path);
    const Descriptor parent = OpenParent(base, parts, false, path);
    if (!parent.valid())
        return false;
    if (::unlinkat(parent.get(), parts.back().c_str(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    Fail("Cannot remove", path, errno);
}

bool RemoveEmptyFolderBelow(const std::string& base, const std::string& path) {
    const auto parts = CheckedComponents(path);
    const Descriptor parent = OpenParent(base, parts, false, path);
    if (!parent.valid())
        return false;
    const int folder = OpenFolderAt(parent.get(), parts.back());
    if (folder < 0)
        return false;  // not there, or a link or file: not ours to remove as a folder
    ::close(folder);
    if (::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR) == 0)
        return true;
    // ENOTEMPTY and EEXIST both mean the folder still holds entries. ENOENT means it went away
    // after the check above.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT)
        return false;
    Fail("Cannot remove the folder", path, errno);
}

std::string InstallObstacle(const std::string& base, const std::string& path, bool asFolder) {
    // Every obstacle, an error from walking the folders included, comes back as text instead of an
    // exception.
    try {
        const auto parts = CheckedComponents(path);
        const Descriptor parent = OpenParent(base, parts, false, path);
        if (!parent.valid())
            return "";
        struct stat info {};
        if (::fstatat(parent.get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? "" : std::strerror(errno);
        if (asFolder && !S_ISDIR(info.st_mode))
            return "something that is not a folder has its name";
        if (!asFolder && S_ISDIR(info.st_mode))
            return "a folder has its name";
        return "";
    } catch (const EInOutError& e) {
        return e.what();
    }
}

bool ExistsBelow(const std::string& base, const std::string& path) {
    const auto parts = CheckedComponents(path);
    const Descriptor parent = OpenParent(base, parts, false, path);
    if (!parent.valid())
        return false;
    struct stat info {};
    if (::fstatat(parent.get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    Fail("Cannot look at", path, errno);
}

void SyncFileSystem(const std::string& path) {
    // Opened with O_RDONLY rather than O_PATH because syncfs and fsync need a descriptor of an
    // opened file.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::syncfs(fd.get()) != 0)
        Fail("Cannot write to the disk what is below", path, errno);
}

void SyncFolder(const std::string& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fsync on a folder makes its entries durable, not the contents of the files in it.
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        Fail("Cannot write to the disk the folder", path, errno);
}

}  // namespace platform
