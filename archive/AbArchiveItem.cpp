/*
 * Matches an item's stored or disk name against user masks. MatchesStoredNameEx splits a ";" list
 * and trims each piece, and MatchesStoredName compares the backslash form of the stored name with
 * the mask's folder and file parts. A directory's trailing backslash is dropped first.
 */
#include "archive/AbArchiveItem.h"

#include "archive/AbPaths.h"

namespace archive {

namespace {

// Blanks and control characters around a mask are typing accidents.
std::string_view TrimMask(std::string_view aMask) {
    // Every byte up to and including space counts as blank, including tabs and line breaks.
    while (!aMask.empty() && static_cast<unsigned char>(aMask.front()) <= ' ')
        aMask.remove_prefix(1);
    while (!aMask.empty() && static_cast<unsigned char>(aMask.back()) <= ' ')
        aMask.remove_suffix(1);
    return aMask;
}

}  // namespace

std::string TAbArchiveItem::DiskPath() const { return std::string(FolderPart(FDiskFileName)); }

bool TAbArchiveItem::MatchesStoredName(std::string_view aFileMask) const {
    std::string drive, folder, file;
    SplitFileSpec(aFileMask, drive, folder, file);
    std::string name = ToBackslashes(FFileName);
    // For example, the directory "docs/" becomes "docs", so the mask "docs" matches it.
    if (IsDirectory() && !name.empty() && name.back() == '\\')
        name.pop_back();
    return NameFitsMask(name, folder + file);
}

bool TAbArchiveItem::MatchesStoredNameEx(std::string_view aFileMask) const {
    // Pieces between ";"; a ";" at the very end starts no further piece.
    while (!aFileMask.empty()) {
        const std::size_t end = aFileMask.find(';');
        // For example, "*.txt; *.doc" tries "*.txt" and then "*.doc". An empty mask matches
        // nothing.
        if (MatchesStoredName(TrimMask(aFileMask.substr(0, end))))
            return true;
        if (end == std::string_view::npos)
            break;
        aFileMask.remove_prefix(end + 1);
    }
    return false;
}

bool TAbArchiveItem::MatchesDiskName(std::string_view aFileMask) const {
    return NameFitsMask(ToBackslashes(FDiskFileName), ToBackslashes(aFileMask));
}

}  // namespace archive
