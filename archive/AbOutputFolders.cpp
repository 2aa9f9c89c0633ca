/*
 * Checks and creates the chain of folders between the base folder and each item. It fails on a
 * link or a file in the way and remembers each folder whose chain has been checked. Prepare
 * resumes the walk after the deepest remembered ancestor, which CheckedPrefixEnd finds.
 */
#include "archive/AbOutputFolders.h"

#include <cerrno>

#include "archive/AbExceptions.h"
#include "archive/AbPaths.h"
#include "platform/FileSystem.h"
#include "platform/SymbolicLinks.h"

namespace archive {

namespace {

[[noreturn]] void ThrowNotAFolder(const std::string& aPath) {
    throw platform::EInOutError("Cannot create folder \"" + aPath + "\": a file of that name is in the way", ENOTDIR);
}

}  // namespace

std::size_t TAbOutputFolders::CheckedPrefixEnd(const std::string& aFolder) const {
    // The search goes from the deepest "/" upward: for "a/b/c" with "a" remembered, it tries "a/b"
    // and then "a" and returns 2, so Prepare's walk starts at "a/b".
    for (std::size_t end = aFolder.rfind('/'); end != std::string::npos && end > 0; end = aFolder.rfind('/', end - 1))
        if (checked_.contains(aFolder.substr(0, end)))
            return end + 1;
    return 0;
}

void TAbOutputFolders::Prepare(const std::string& aBase, const std::string& aRelative, bool aIsFolder, bool aCreate) {
    const std::string folder = aIsFolder ? aRelative : ParentFolder(aRelative);
    if (folder.empty() || checked_.contains(folder))
        return;
    for (std::size_t end = folder.find('/', CheckedPrefixEnd(folder));; end = folder.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string path = JoinPath(aBase, folder.substr(0, end));
        switch (platform::PathKind(path)) {
        case platform::TPathKind::pkFolder: break;
        case platform::TPathKind::pkLink: throw EAbLinkInPath();
        case platform::TPathKind::pkMissing:
            if (last && aIsFolder)
                return;  // the item creates its own folder
            if (!aCreate)
                throw EAbNoSuchDirectory();
            platform::CreateFolder(path);
            break;
        default: ThrowNotAFolder(path);
        }
        if (last)
            break;
    }
    // This is not reached when the item's own folder was missing, so that folder is checked again
    // on its next use, once the item has made it.
    checked_.insert(folder);
}

}  // namespace archive
