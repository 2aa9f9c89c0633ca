#include "platform/SymbolicLinks.h"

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

}  // namespace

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

void ReplaceWithSymbolicLink(const std::string& aTarget, const std::string& aPath, long long aUnixTime) {
    const std::size_t slash = aPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : aPath.substr(0, slash + 1);
    // There is no mkstemp for links: try random hidden names until one is free.
    static std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = folder + ".kt-link-" + std::to_string(random() % 1000000000000ull);
        if (::symlink(aTarget.c_str(), temporary.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt == 100)
            Fail(aPath, errno);
    }
    if (aUnixTime >= 0) {
        struct timespec times[2] {};
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(aUnixTime);
        // Best effort, like every time the extractor sets.
        ::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (::rename(temporary.c_str(), aPath.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        Fail(aPath, error);
    }
}

}  // namespace platform
