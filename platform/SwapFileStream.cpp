/*
 * Creates an anonymous scratch file for TFileStream. It uses O_TMPFILE where the folder allows it,
 * and otherwise a mkostemp file that is unlinked at once. TemporaryFolder chooses the folder,
 * falling back from aPreferred to $TMPDIR and then to "/tmp".
 */
#include "platform/SwapFileStream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

bool IsFolder(const std::string& aPath) {
    struct stat info {};
    return !aPath.empty() && ::stat(aPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The returned name is only for messages: it never opens anything, because the O_TMPFILE file has
// no name and the fallback file is already unlinked.
std::pair<int, std::string> CreateNameless(const std::string& aFolder) {
    int fd = ::open(aFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return {fd, aFolder + "/(unnamed swap file)"};
    // File systems without O_TMPFILE: a unique name, removed at once.
    std::string pattern = aFolder + "/VMSXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + pattern + "\". " + std::strerror(errno));
    ::unlink(pattern.c_str());
    return {fd, pattern};
}

}  // namespace

// Delegating to the private pair constructor lets CreateNameless run once before the base is
// built.
TSwapFileStream::TSwapFileStream(const std::string& aFolder) : TSwapFileStream(CreateNameless(aFolder)) {}

TSwapFileStream::TSwapFileStream(std::pair<int, std::string> aCreated)
    : TFileStream(aCreated.first, std::move(aCreated.second)) {}

std::string TemporaryFolder(const std::string& aPreferred) {
    if (IsFolder(aPreferred))
        return aPreferred;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && IsFolder(tmp))
        return tmp;
    return "/tmp";
}

}  // namespace platform
