// The folders an extraction writes into below its base folder.
//
// Every folder between the base folder and an item's output path must be a
// real folder: a symbolic link there (made by an earlier item, an earlier
// extraction or anybody else) could send the item anywhere, so the item
// fails with EAbLinkInPath instead, and a file in the way fails it with an
// EInOutError that says so. Missing folders are created, one level at a
// time.
//
// Folders already checked or created are remembered until Clear, so that
// an archive with many thousands of items in a few folders costs a few
// look-ups, not one per folder level and item. That is sound because an
// extraction never turns a folder into something else: a file or link can
// only take the place of a file or link.
#pragma once

#include <string>
#include <unordered_set>

namespace archive {

class TAbOutputFolders {
public:
    // Prepares the folders for aRelative (a "/" path below aBase, as
    // ConfinedRelativePath makes it). With aIsFolder the last part is the
    // item's own folder: it is checked but left for the item to create.
    // Without aCreate a missing folder raises EAbNoSuchDirectory.
    void Prepare(const std::string& aBase, const std::string& aRelative, bool aIsFolder, bool aCreate);
    void Clear() { checked_.clear(); }

private:
    std::unordered_set<std::string> checked_;
};

}  // namespace archive
