// What a path is without following a symbolic link at its end, and
// symbolic and hard links that replace what was at their path in one step. The
// extractor uses these to restore links from archives and to make sure it
// never writes through one.
#pragma once

#include <string>

namespace platform {

enum class TPathKind {
    pkMissing,  // nothing of that name (or it cannot be looked at)
    pkFolder,
    pkFile,     // a regular file
    pkLink,     // a symbolic link, dangling or not
    pkOther,    // a device, FIFO or socket
};

// Looks at aPath itself: a link at its end is reported as pkLink, links in
// the folders above it are followed.
TPathKind PathKind(const std::string& aPath);

// aPath as an absolute path with every symbolic link in it resolved; empty
// when some part of it does not exist (a dangling link included).
std::string RealPath(const std::string& aPath);

// Makes aPath a symbolic link to aTarget. The link is made under a unique
// temporary name in the same folder and renamed over aPath, so a file or
// link that was there is replaced at once and a reader never sees the name
// missing. Throws EInOutError (with the system's text) when the link
// cannot be made or cannot take the name, for example because aPath is a
// folder; nothing is left behind then. aUnixTime, when not negative,
// becomes the link's own modification time.
void ReplaceWithSymbolicLink(const std::string& aTarget, const std::string& aPath, long long aUnixTime);

// Makes aPath another name of the file aExisting (a hard link; a symbolic
// link at aExisting is not followed), replacing what was at aPath the same
// way. Throws EInOutError when it cannot.
void ReplaceWithHardLink(const std::string& aExisting, const std::string& aPath);

// Gives the nameless file open as aHandle (made with O_TMPFILE) the name
// aName if nothing has that name yet; answers 0, or the errno of the
// failure (EEXIST: something has). The kernel is asked to name the
// descriptor itself, else (older kernels refuse that without privileges)
// its /proc/self/fd entry.
int LinkOpenFile(int aHandle, const std::string& aName);

// Gives the nameless file open as aHandle the name aPath (as LinkOpenFile),
// replacing what was at aPath the same way. Throws EInOutError when it
// cannot.
void ReplaceWithOpenFile(int aHandle, const std::string& aPath);

}  // namespace platform
