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

void TAbOutputFolders::Prepare(const std::string& aBase, const std::string& aRelative, bool aIsFolder, bool aCreate) {
    for (std::size_t end = aRelative.find('/');; end = aRelative.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        if (last && !aIsFolder)
            return;
        const std::string path = JoinPath(aBase, aRelative.substr(0, end));
        if (!checked_.contains(path)) {
            switch (platform::PathKind(path)) {
            case platform::TPathKind::pkFolder: break;
            case platform::TPathKind::pkLink: throw EAbLinkInPath();
            case platform::TPathKind::pkMissing:
                if (last)
                    return;  // the item creates its own folder
                if (!aCreate)
                    throw EAbNoSuchDirectory();
                platform::CreateFolder(path);
                break;
            default: ThrowNotAFolder(path);
            }
            checked_.insert(path);
        }
        if (last)
            return;
    }
}

}  // namespace archive
