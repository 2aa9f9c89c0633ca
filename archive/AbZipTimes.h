// The modification time of a zip item, as other tools restore it.
//
// The MS-DOS date and time in every header are local time wherever the
// archive was made, so they are hours off once it travels between time
// zones. Writers therefore add an exact time in an extra field: Unix tools
// the extended timestamp (0x5455: a flags byte, then seconds since 1970,
// UTC, when bit 0 is set), Windows tools the NTFS record (0x000A: four
// reserved bytes, then tagged attributes, of which tag 1 holds the
// modification, access and creation times in 100 ns units since 1601,
// UTC). The extended timestamp is taken first, then the NTFS time, then the
// MS-DOS time; a field too short for what it promises is passed over.
// Times come from the central directory, so that a listing shows the time
// an extraction sets.
#pragma once

#include <cstdint>

#include "archive/AbZipItem.h"

namespace archive {

inline constexpr std::uint16_t kExtendedTimestampExtraFieldID = 0x5455;
inline constexpr std::uint16_t kNtfsExtraFieldID = 0x000A;

// Seconds since 1970 (UTC); false when the item carries no usable time.
bool ZipItemUnixTime(const TAbZipItem& aItem, std::int64_t& aUnixTime);

}  // namespace archive
