// The header blocks of a tar archive: numeric fields, checksums, the meta
// headers that carry long names and pax records, and the reading of one
// item's complete set of header blocks.
//
// An archive is a sequence of 512-byte blocks. Each item starts with a
// header block, possibly preceded by meta headers whose data (also whole
// blocks) holds a long name ("L"), a long link name ("K") or pax records
// ("x" for the next item, "g" for all that follow); the item's own data
// follows its header, rounded up to whole blocks. A zero block ends the
// archive.
//
// Everything here treats its input as hostile: a meta header's data is
// read into memory only up to kMaxTarMetaSize, a numeric field that is not
// a number, a negative size or a checksum that does not add up stops the
// reading with a TAbTarHeaderSet::Problem text, and nothing is ever
// allocated in proportion to a size field beyond that limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Stream.h"

namespace archive {

inline constexpr std::int64_t kTarBlockSize = 512;
// The largest long name, long link name or pax record set read.
inline constexpr std::int64_t kMaxTarMetaSize = 1024 * 1024;

enum TAbTarItemType { SUPPORTED_ITEM, UNSUPPORTED_ITEM, UNKNOWN_ITEM };
enum TAbTarHeaderFormat { UNKNOWN_FORMAT, V7_FORMAT, OLDGNU_FORMAT, GNU_FORMAT, USTAR_FORMAT, STAR_FORMAT, POSIX_FORMAT };

// Offsets and sizes of the fields of a header block.
namespace tarfield {
inline constexpr std::size_t Name = 0, NameSize = 100;
inline constexpr std::size_t Mode = 100, uid = 108, gid = 116, IdSize = 8;
inline constexpr std::size_t Size = 124, ModTime = 136, TimeSize = 12;
inline constexpr std::size_t ChkSum = 148, ChkSumSize = 8;
inline constexpr std::size_t LinkFlag = 156;
inline constexpr std::size_t LinkName = 157;
inline constexpr std::size_t Magic = 257;
inline constexpr std::size_t UsrName = 265, GrpName = 297, UserSize = 32;
inline constexpr std::size_t DevMajor = 329, DevMinor = 337;
inline constexpr std::size_t Prefix = 345, PrefixSize = 155;
}  // namespace tarfield

// Leading blanks skipped, then octal digits up to the first other
// character; blanks only give 0.
std::int64_t OctalField(std::string_view aField);

// A numeric field as GNU tar reads it: octal text (blanks and NULs around
// it) or, with the top bit of the first byte set, a big-endian base-256
// number (two's complement when the first byte is 0xFF). False when the
// field is neither, or the number does not fit in 63 bits.
bool TarNumberField(std::string_view aField, std::int64_t& aValue);

// Whether the stored checksum equals the sum of the block's bytes with the
// checksum field taken as blanks (as unsigned bytes, or as signed bytes the
// way some old writers summed them).
bool TarChecksumPasses(std::string_view aBlock);

// The values of an item's pax records that this reader uses.
struct TAbPaxValues {
    bool hasPath = false, hasLinkPath = false, hasSize = false, hasMTime = false;
    bool sparse = false;  // GNU sparse records: the data is a map and pieces, not the file
    std::string path, linkPath;
    std::int64_t size = 0, mtime = 0;
};

// Parses pax records ("LENGTH key=value\n" each) into aValues; false when
// they are malformed.
bool ParsePaxRecords(std::string_view aData, TAbPaxValues& aValues);

// One item's header blocks, decoded.
struct TAbTarHeaderSet {
    std::string Name, LinkName;  // raw bytes, after long names and pax records
    std::int64_t Mode = 0, uid = 0, gid = 0, Size = 0, ModTime = 0, DevMajor = 0, DevMinor = 0;
    char LinkFlag = '0';
    std::string Magic, Version, UsrName, GrpName;
    TAbTarHeaderFormat ArchiveFormat = UNKNOWN_FORMAT;
    TAbTarItemType ItemType = SUPPORTED_ITEM;
    std::int64_t StreamPosition = 0;  // the first block of the set
    int FileHeaderCount = 0;          // blocks from StreamPosition to the data
    bool Sparse = false;  // a GNU sparse item, whose data is not the file as it is
    // Bytes of data that follow the header (0 for links, folders, devices).
    std::int64_t DataSize() const;
    std::int64_t DataStart() const { return StreamPosition + FileHeaderCount * kTarBlockSize; }
};

enum class TAbTarRead {
    trItem,    // aSet holds the next item
    trEnd,     // a zero block, an empty name or the end of the data
    trDamaged  // aProblem says what is wrong; nothing after it can be trusted
};

// Reads the header set at the stream's position and leaves the stream at
// the item's first data byte. Global pax records ("g") are skipped.
TAbTarRead ReadTarHeaderSet(platform::TStream& aStream, TAbTarHeaderSet& aSet, std::string& aProblem);

}  // namespace archive
