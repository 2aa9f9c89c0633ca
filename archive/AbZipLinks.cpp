#include "archive/AbZipLinks.h"

#include <algorithm>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "platform/SymbolicLinks.h"

namespace archive {

bool IsSymbolicLinkItem(const TAbZipItem& aItem) {
    return !aItem.IsDirectory() && (aItem.UnixMode() & 0xF000) == 0xA000;
}

bool LinkTargetStaysInside(std::string_view aLinkFolder, std::string_view aTarget) {
    if (aTarget.empty() || aTarget.front() == '/' || aTarget.find('\0') != std::string_view::npos)
        return false;
    std::string folder;
    if (!ConfinedRelativePath(aLinkFolder, folder))
        return false;
    std::size_t depth = folder.empty() ? 0 : 1 + std::count(folder.begin(), folder.end(), '/');
    bool descended = false;
    while (!aTarget.empty()) {
        const std::string_view part = TakePathPart(aTarget, "/");
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            descended = true;
        } else if (descended || depth-- == 0) {
            return false;
        }
    }
    return true;
}

namespace {

bool IsWithin(const std::string& aPath, const std::string& aFolder) {
    return aPath == aFolder || (aPath.starts_with(aFolder) && (aFolder == "/" || aPath[aFolder.size()] == '/'));
}

// Follows aTarget from the real folder aFrom through what is on disk now:
// a link found on the way (one that was there before, say) must lead
// inside aBaseReal too, and a dangling one could lead anywhere later.
// Where the way reaches names that do not exist yet, the rest of the target
// can only descend (LinkTargetStaysInside made sure of that).
bool ResolvesWithin(const std::string& aBaseReal, std::string aFrom, std::string_view aTarget) {
    while (!aTarget.empty()) {
        const std::string_view part = TakePathPart(aTarget, "/");
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            aFrom = ParentFolder(aFrom);
            continue;
        }
        const std::string next = JoinPath(aFrom, std::string(part));
        switch (platform::PathKind(next)) {
        case platform::TPathKind::pkMissing: return true;
        case platform::TPathKind::pkLink:
            aFrom = platform::RealPath(next);
            if (aFrom.empty() || !IsWithin(aFrom, aBaseReal))
                return false;
            break;
        default: aFrom = next;
        }
    }
    return IsWithin(aFrom, aBaseReal);
}

}  // namespace

void RestoreSymbolicLink(const TAbArchive& aArchive, const std::string& aTarget, const std::string& aUseName,
                         std::int64_t aUnixTime) {
    if (aTarget.empty())
        throw EAbBadLinkTarget();
    // The link's folder below the base folder; a link placed anywhere else
    // (a caller's own output name) has nothing to be checked against.
    const std::string base = JoinPath(aArchive.BaseDirectory(), "");
    std::string relative;
    if (!aUseName.starts_with(base) || !ConfinedRelativePath(std::string_view(aUseName).substr(base.size()), relative) ||
        relative.empty() || !LinkTargetStaysInside(ParentFolder(relative), aTarget))
        throw EAbUnsafeLink();
    const std::string baseReal = platform::RealPath(aArchive.BaseDirectory());
    const std::string folderReal = platform::RealPath(ParentFolder(aUseName));
    if (baseReal.empty() || folderReal.empty() || !ResolvesWithin(baseReal, folderReal, aTarget))
        throw EAbUnsafeLink();
    platform::ReplaceWithSymbolicLink(aTarget, aUseName, aUnixTime);
}

void RestoreHardLink(const TAbArchive& aArchive, std::string_view aTargetName, const std::string& aUseName) {
    std::string relative;
    if (!ConfinedRelativePath(aTargetName, relative) || relative.empty())
        throw EAbUnsafeHardLink();
    const std::string target = JoinPath(aArchive.BaseDirectory(), relative);
    const platform::TPathKind kind = platform::PathKind(target);
    if (kind != platform::TPathKind::pkFile && kind != platform::TPathKind::pkMissing)
        throw EAbUnsafeHardLink();
    const std::string baseReal = platform::RealPath(aArchive.BaseDirectory());
    const std::string targetReal = platform::RealPath(target);
    if (kind == platform::TPathKind::pkFile && (baseReal.empty() || !IsWithin(targetReal, baseReal)))
        throw EAbUnsafeHardLink();
    platform::ReplaceWithHardLink(target, aUseName);
}

}  // namespace archive
