#include "platform/SymbolicLinks.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace platform {

namespace {

[[noreturn]] void Fail(const std::string& aPath, int aError) {
    throw EInOutError("Cannot create link \"" + aPath + "\". " + std::strerror(aError), aError);
}

// Whether a nameless file can be named from its descriptor itself. Older
// kernels allow that only to privileged processes and answer ENOENT to
// others; the /proc/self/fd path works everywhere, but costs a look-up
// in /proc for every file.
std::atomic<bool> namesFromDescriptor{true};

}  // namespace

int LinkOpenFile(int aHandle, const std::string& aName) {
    if (namesFromDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(aHandle, "", AT_FDCWD, aName.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return errno;
    }
    const std::string source = "/proc/self/fd/" + std::to_string(aHandle);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, aName.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    // The descriptor was refused where /proc was not: use /proc from now on.
    namesFromDescriptor.store(false, std::memory_order_relaxed);
    return 0;
}

TPathKind PathKind(const std::string& aPath) {
    struct stat info {};
    if (::lstat(aPath.c_str(), &info) != 0)
        return TPathKind::pkMissing;
    if (S_ISLNK(info.st_mode))
        return TPathKind::pkLink;
    if (S_ISDIR(info.st_mode))
        return TPathKind::pkFolder;
    if (S_ISREG(info.st_mode))
        return TPathKind::pkFile;
    return TPathKind::pkOther;
}

std::string RealPath(const std::string& aPath) {
    char* resolved = ::realpath(aPath.empty() ? "." : aPath.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Makes a link under a random hidden name in aPath's folder with aMake
// (which answers errno, 0 for success), lets aPrepare touch it, and
// renames it over aPath.
template <typename Make, typename Prepare>
void ReplaceWithLink(const std::string& aPath, Make aMake, Prepare aPrepare) {
    const std::size_t slash = aPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : aPath.substr(0, slash + 1);
    // There is no mkstemp for links: try random hidden names until one is free.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = folder + ".kt-link-" + std::to_string(random() % 1000000000000ull);
        const int error = aMake(temporary);
        if (error == 0)
            break;
        if (error != EEXIST || attempt == 100)
            Fail(aPath, error);
    }
    aPrepare(temporary);
    if (::rename(temporary.c_str(), aPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail(aPath, error);
    }
    // Renaming one name of a file over another name of the same file
    // changes nothing and leaves both.
    ::unlink(temporary.c_str());
}

void ReplaceWithSymbolicLink(const std::string& aTarget, const std::string& aPath, long long aUnixTime) {
    ReplaceWithLink(
        aPath, [&](const std::string& aName) { return ::symlink(aTarget.c_str(), aName.c_str()) == 0 ? 0 : errno; },
        [&](const std::string& aName) {
            if (aUnixTime < 0)
                return;
            struct timespec times[2] {};
            times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(aUnixTime);
            // Best effort, like every time the extractor sets.
            ::utimensat(AT_FDCWD, aName.c_str(), times, AT_SYMLINK_NOFOLLOW);
        });
}

void ReplaceWithHardLink(const std::string& aExisting, const std::string& aPath) {
    ReplaceWithLink(
        aPath, [&](const std::string& aName) { return ::link(aExisting.c_str(), aName.c_str()) == 0 ? 0 : errno; },
        [](const std::string&) {});
}

void ReplaceWithOpenFile(int aHandle, const std::string& aPath) {
    const auto make = [&](const std::string& aName) { return LinkOpenFile(aHandle, aName); };
    // Most targets do not exist yet, and then one call is enough.
    const int error = make(aPath);
    if (error == EEXIST)
        ReplaceWithLink(aPath, make, [](const std::string&) {});
    else if (error != 0)
        Fail(aPath, error);
}

}  // namespace platform
