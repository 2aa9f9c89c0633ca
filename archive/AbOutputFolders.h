// The folders an extraction writes into below its base folder.
//
// Every folder between the base folder and an item's output path must be a
// real folder: a symbolic link there (made by an earlier item, an earlier
// extraction or anybody else) could send the item anywhere, so the item
// fails with EAbLinkInPath instead, and a file in the way fails it with an
// EInOutError that says so. Missing folders are created, one level at a
// time.
//
// A folder whose whole chain has been checked or created is remembered
// until Clear, so that the many items of one folder cost one look-up, not
// one per folder level, and a new folder below a remembered one costs a
// look-up of its new levels only; only the folder itself is kept, not each folder
// above it, so that memory stays in proportion to the names in the archive
// however deep they go. That is sound because an extraction never turns a
// folder into something else: a file or link can only take the place of a
// file or link.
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
    // Where in aFolder the first part not known to be checked begins: after
    // its deepest checked ancestor, else 0.
    std::size_t CheckedPrefixEnd(const std::string& aFolder) const;

    std::unordered_set<std::string> checked_;  // relative to the base folder
};

}  // namespace archive
