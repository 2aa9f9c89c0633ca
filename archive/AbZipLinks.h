// Link items. Symbolic links: Unix tools store a link as an item whose Unix mode
// has the link type and whose data is the link's target.
//
// A link is restored as a link, never as a small file holding its target,
// and only when it cannot lead out of the base folder: its target must be
// relative, and, read from the folder the link lands in, its leading ".."
// parts may climb at most to the base folder, and no ".." may follow a
// name (behind a name that is itself a link, ".." goes wherever that link
// points). Together with never writing through a link (AbOutputFolders.h),
// that keeps every link an extraction makes, and everything written later,
// inside the base folder. The target is also followed through what is on
// disk when the link is made, so that a link found on its way (left there
// by someone else) cannot lead it outside either. Any other link fails its
// item.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/AbArchive.h"
#include "archive/AbZipItem.h"

namespace archive {

// The longest target a link item may have; longer ones fail unread.
inline constexpr std::int64_t kMaxLinkTargetLength = 4095;

bool IsSymbolicLinkItem(const TAbZipItem& aItem);

// Whether aTarget, read from aLinkFolder (a "/" path below the base
// folder, "" for the base folder itself), stays inside the base folder.
bool LinkTargetStaysInside(std::string_view aLinkFolder, std::string_view aTarget);

// Makes aUseName a link to aTarget, replacing a file or link of that name.
// EAbUnsafeLink when the link could lead outside aArchive's BaseDirectory
// (or aUseName lies outside it), EAbBadLinkTarget for an empty target.
// aUnixTime, when not negative, becomes the link's own time.
void RestoreSymbolicLink(const TAbArchive& aArchive, const std::string& aTarget, const std::string& aUseName,
                         std::int64_t aUnixTime);

// Makes aUseName another name of the file that an earlier item was
// extracted to: aTargetName is that item's stored name, read from the base
// folder. EAbUnsafeHardLink unless it is a plain file whose real path lies
// inside the base folder (a link to a symbolic link could point elsewhere
// from the new name's folder); the system's error when it does not exist.
void RestoreHardLink(const TAbArchive& aArchive, std::string_view aTargetName, const std::string& aUseName);

}  // namespace archive
