/*
 * Decodes tar headers. ReadTarHeaderSet reads blocks from the stream's current position,
 * collecting GNU long names and links ('L', 'K') and pax records ('x') until it meets the item's
 * own header. It then merges them into one TAbTarHeaderSet. Every block must pass
 * TarChecksumPasses, and the size field goes through TarNumberField, which accepts octal and GNU
 * base-256 and refuses values outside the signed 64-bit range. Pax values override long-name
 * blocks, and both override the fixed header fields. The result is trItem, trEnd for an end of
 * archive, or trDamaged with a problem text naming the offset of the bad block.
 */
#include "archive/AbTarHeaders.h"

#include <algorithm>
#include <cstring>

namespace archive {

namespace {

constexpr std::int64_t kMaxInt64 = INT64_MAX;

std::string_view Field(std::string_view aBlock, std::size_t aOffset, std::size_t aSize) {
    return aBlock.substr(aOffset, aSize);
}

// A text field: up to its first NUL.
std::string TextField(std::string_view aBlock, std::size_t aOffset, std::size_t aSize) {
    // A field with no NUL is taken whole, as when a name fills its field exactly.
    const std::string_view field = Field(aBlock, aOffset, aSize);
    return std::string(field.substr(0, field.find('\0')));
}

// Number fields may end in spaces or NULs.
bool IsBlank(char c) { return c == ' ' || c == '\0'; }

std::int64_t BlocksFor(std::int64_t aSize) { return (aSize + kTarBlockSize - 1) / kTarBlockSize; }

// Flags whose block only carries data for the header that follows: long name, long link name, and
// pax extended and global headers.
bool IsMetaFlag(char aFlag) { return aFlag == 'L' || aFlag == 'K' || aFlag == 'x' || aFlag == 'g'; }

TAbTarItemType TypeOfFlag(char aFlag) {
    switch (aFlag) {
    // Only the first group is restorable. The second group is recognised but cannot be restored,
    // and any other flag is unknown.
    case '\0': case '0': case '1': case '2': case '5': case '7': return SUPPORTED_ITEM;
    case '3': case '4': case '6': case 'D': case 'M': case 'S': case 'V': return UNSUPPORTED_ITEM;
    default: return UNKNOWN_ITEM;
    }
}

// A decimal number of a pax record; mtime may have a sign and a fraction.
bool PaxNumber(std::string_view aText, bool aSigned, std::int64_t& aValue) {
    // A sign, and cutting at the first '.', are allowed only for signed numbers. So '-12.75' gives
    // -12, while '1.5' as a size is refused.
    bool negative = false;
    if (aSigned && !aText.empty() && aText.front() == '-') {
        negative = true;
        aText.remove_prefix(1);
    }
    if (aSigned)
        aText = aText.substr(0, aText.find('.'));
    // At most 18 digits are taken, so the value cannot overflow int64. An empty text is refused,
    // which covers '-' alone and '.5'.
    if (aText.empty() || aText.size() > 18)
        return false;
    std::int64_t value = 0;
    for (const char c : aText) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    aValue = negative ? -value : value;
    return true;
}

std::string At(std::int64_t aOffset) { return " at offset " + std::to_string(aOffset); }

}  // namespace

std::int64_t OctalField(std::string_view aField) {
    // Lenient octal: leading spaces are skipped and reading stops at the first non-octal character
    // with no further checks. '0000644 ' gives 420, and an empty or all-blank field gives 0.
    std::size_t i = 0;
    while (i < aField.size() && aField[i] == ' ')
        ++i;
    std::int64_t value = 0;
    for (; i < aField.size() && aField[i] >= '0' && aField[i] <= '7'; ++i)
        value = (value << 3) | (aField[i] - '0');
    return value;
}

bool TarNumberField(std::string_view aField, std::int64_t& aValue) {
    if (aField.empty())
        return false;
    const auto first = static_cast<unsigned char>(aField.front());
    if (first & 0x80) {
        // Base-256: GNU tar's way of storing what octal cannot hold.
        __int128 value = first == 0xFF ? -1 : (first & 0x7F);
        for (const char c : aField.substr(1)) {
            value = value * 256 + static_cast<unsigned char>(c);
            if (value > kMaxInt64 || value < -kMaxInt64)
                return false;
        }
        aValue = static_cast<std::int64_t>(value);
        return true;
    }
    std::size_t i = 0;
    while (i < aField.size() && aField[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    for (; i < aField.size() && aField[i] >= '0' && aField[i] <= '7'; ++i) {
        // Checked before the shift: once the value exceeds INT64_MAX >> 3, one more digit would
        // pass INT64_MAX.
        if (value > (static_cast<std::uint64_t>(kMaxInt64) >> 3))
            return false;
        value = (value << 3) | static_cast<std::uint64_t>(aField[i] - '0');
    }
    // Anything after the digits other than spaces and NULs makes the field invalid, unlike in
    // OctalField.
    if (!std::all_of(aField.begin() + static_cast<std::ptrdiff_t>(i), aField.end(), IsBlank))
        return false;
    aValue = static_cast<std::int64_t>(value);
    return true;
}

bool TarChecksumPasses(std::string_view aBlock) {
    if (aBlock.size() != static_cast<std::size_t>(kTarBlockSize))
        return false;
    std::int64_t stored = 0;
    if (!TarNumberField(Field(aBlock, tarfield::ChkSum, tarfield::ChkSumSize), stored))
        return false;
    // The sum counts the checksum field itself as spaces. Both the unsigned byte sum and the
    // signed-char sum are accepted as a match.
    std::int64_t unsignedSum = 0, signedSum = 0;
    for (std::size_t i = 0; i < aBlock.size(); ++i) {
        const bool inField = i >= tarfield::ChkSum && i < tarfield::ChkSum + tarfield::ChkSumSize;
        const char c = inField ? ' ' : aBlock[i];
        unsignedSum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

bool ParsePaxRecords(std::string_view aData, TAbPaxValues& aValues) {
    while (!aData.empty()) {
        // Writers pad the last block with NULs.
        if (aData.front() == '\0')
            return std::all_of(aData.begin(), aData.end(), [](char c) { return c == '\0'; });
        // A record is '<length> <key>=<value>\n', where length counts the whole record including
        // its digits, the space and the newline. For example, '11 path=ab\n' has length 11 and
        // gives the record 'path=ab'.
        const std::size_t space = aData.find(' ');
        std::int64_t length = 0;
        // The length must leave room past the space, must not run past the data and must end on a
        // '\n'. Any breach rejects the whole header.
        if (space == std::string_view::npos || !PaxNumber(aData.substr(0, space), false, length) ||
            length <= static_cast<std::int64_t>(space) + 1 || length > static_cast<std::int64_t>(aData.size()) ||
            aData[static_cast<std::size_t>(length) - 1] != '\n')
            return false;
        const std::string_view record = aData.substr(space + 1, static_cast<std::size_t>(length) - space - 2);
        aData.remove_prefix(static_cast<std::size_t>(length));
        const std::size_t equals = record.find('=');
        if (equals == std::string_view::npos)
            return false;
        // Only the first '=' splits, so a value may itself contain '='. A later record with the
        // same key replaces an earlier one, and unknown keys are ignored.
        const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
        if (key == "path") {
            aValues.path = value;
            aValues.hasPath = true;
        } else if (key == "linkpath") {
            aValues.linkPath = value;
            aValues.hasLinkPath = true;
        } else if (key == "size") {
            if (!PaxNumber(value, false, aValues.size))
                return false;
            aValues.hasSize = true;
        } else if (key == "mtime") {
            // A bad mtime only clears hasMTime, so the header's own time is used. A bad size
            // rejects the header, because the data positions depend on it.
            aValues.hasMTime = PaxNumber(value, true, aValues.mtime);
        } else if (key.starts_with("GNU.sparse.")) {
            // The sparse keys' values are not read; any such key only marks the item sparse.
            aValues.sparse = true;
        }
    }
    return true;
}

std::int64_t TAbTarHeaderSet::DataSize() const {
    switch (LinkFlag) {
    // Hard links, symbolic links, devices, FIFOs and folders have no data in the archive whatever
    // their size field says, so the next header follows them directly.
    case '1': case '2': case '3': case '4': case '5': case '6': return 0;
    default: return Size;
    }
}

TAbTarRead ReadTarHeaderSet(platform::TStream& aStream, TAbTarHeaderSet& aSet, std::string& aProblem) {
    // The set is reset first, so number fields that fail to parse below keep their defaults.
    // StreamPosition is the first block of the set, including any meta blocks.
    aSet = TAbTarHeaderSet();
    aSet.StreamPosition = aStream.Position();
    std::string block(static_cast<std::size_t>(kTarBlockSize), '\0');
    std::string longName, longLink;
    bool hasLongName = false, hasLongLink = false;
    TAbPaxValues pax;
    for (;;) {
        const std::int64_t position = aStream.Position();
        const std::size_t got = aStream.Read(block.data(), block.size());
        // A clean end of stream counts as the end of the archive only before any block of this set
        // has been read.
        if (got == 0 && aSet.FileHeaderCount == 0)
            return TAbTarRead::trEnd;
        if (got < block.size()) {
            aProblem = "the archive ends inside a header" + At(position);
            return TAbTarRead::trDamaged;
        }
        ++aSet.FileHeaderCount;
        // An all-zero block at the start of a set is the end marker. After a long-name or pax
        // block, it means the item itself is missing.
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
            if (aSet.FileHeaderCount == 1)
                return TAbTarRead::trEnd;
            aProblem = "a long name or pax header is not followed by an item" + At(position);
            return TAbTarRead::trDamaged;
        }
        if (!TarChecksumPasses(block)) {
            aProblem = "the header" + At(position) + " fails its checksum";
            return TAbTarRead::trDamaged;
        }
        const char flag = block[tarfield::LinkFlag];
        std::int64_t size = 0;
        // The size is read strictly for every block, meta blocks included, because it decides
        // where the next block lies.
        if (!TarNumberField(Field(block, tarfield::Size, tarfield::TimeSize), size) || size < 0) {
            aProblem = "the header" + At(position) + " has an invalid size";
            return TAbTarRead::trDamaged;
        }
        if (!IsMetaFlag(flag)) {
            aSet.Size = size;
            aSet.LinkFlag = flag;
            break;
        }
        if (size > kMaxTarMetaSize) {
            aProblem = "the long name or pax header" + At(position) + " is too large (" + std::to_string(size) + " bytes)";
            return TAbTarRead::trDamaged;
        }
        // Nothing is allocated for data that is not there.
        const std::int64_t blocks = BlocksFor(size) * kTarBlockSize;
        std::string data;
        // data stays empty when the padded blocks exceed what is left in the stream, and the next
        // test then reports truncation.
        if (blocks <= aStream.Size() - aStream.Position())
            data.resize(static_cast<std::size_t>(blocks));
        if (data.size() != static_cast<std::size_t>(blocks) || aStream.Read(data.data(), data.size()) < data.size()) {
            aProblem = "the archive ends inside the data of the header" + At(position);
            return TAbTarRead::trDamaged;
        }
        // FileHeaderCount counts every block of the set. For example, a long-name header with one
        // data block, followed by the item header, gives 3.
        aSet.FileHeaderCount += static_cast<int>(BlocksFor(size));
        data.resize(static_cast<std::size_t>(size));
        if (flag == 'L' || flag == 'K') {
            (flag == 'L' ? longName : longLink) = data.substr(0, data.find('\0'));
            (flag == 'L' ? hasLongName : hasLongLink) = true;
            aSet.ArchiveFormat = OLDGNU_FORMAT;
        } else {
            if (flag == 'x' && !ParsePaxRecords(data, pax)) {
                aProblem = "the pax header" + At(position) + " is malformed";
                return TAbTarRead::trDamaged;
            }
            // Global 'g' data is read and skipped. An 'x' or 'g' block marks the set POSIX only
            // when its own header has the ustar magic.
            if (std::memcmp(block.data() + tarfield::Magic, "ustar\0", 6) == 0)
                aSet.ArchiveFormat = POSIX_FORMAT;
        }
    }

    // The item's own header.
    const std::string_view header = block;
    aSet.Magic = std::string(Field(header, tarfield::Magic, 6));
    aSet.Version = std::string(Field(header, tarfield::Magic + 6, 2));
    // A format set by a meta block wins. Otherwise the item header's magic decides, and a header
    // without either ustar magic is V7.
    if (aSet.ArchiveFormat == UNKNOWN_FORMAT) {
        if (aSet.Magic == std::string_view("ustar\0", 6))
            aSet.ArchiveFormat = USTAR_FORMAT;
        else if (Field(header, tarfield::Magic, 8) == std::string_view("ustar  \0", 8))
            aSet.ArchiveFormat = OLDGNU_FORMAT;
        else
            aSet.ArchiveFormat = V7_FORMAT;
    }
    const bool ustarLayout = aSet.ArchiveFormat == USTAR_FORMAT || aSet.ArchiveFormat == POSIX_FORMAT;
    if (pax.hasPath) {
        aSet.Name = pax.path;
    } else if (hasLongName) {
        aSet.Name = longName;
    } else {
        aSet.Name = TextField(header, tarfield::Name, tarfield::NameSize);
        // The prefix is joined only for ustar and POSIX headers. Prefix 'a/b' and name 'c.txt'
        // give 'a/b/c.txt'.
        const std::string prefix = ustarLayout ? TextField(header, tarfield::Prefix, tarfield::PrefixSize) : "";
        if (!prefix.empty())
            aSet.Name = prefix + "/" + aSet.Name;
    }
    // An empty name ends the archive like a zero block, even when it comes from an empty pax path
    // after meta blocks.
    if (aSet.Name.empty())
        return TAbTarRead::trEnd;
    aSet.LinkName = pax.hasLinkPath ? pax.linkPath
                    : hasLongLink   ? longLink
                                    : TextField(header, tarfield::LinkName, tarfield::NameSize);
    // An unreadable header time becomes 0, and a valid pax mtime replaces it below.
    if (!TarNumberField(Field(header, tarfield::ModTime, tarfield::TimeSize), aSet.ModTime))
        aSet.ModTime = 0;
    // Numbers that say nothing about where data lies are read leniently.
    TarNumberField(Field(header, tarfield::Mode, tarfield::IdSize), aSet.Mode);
    TarNumberField(Field(header, tarfield::uid, tarfield::IdSize), aSet.uid);
    TarNumberField(Field(header, tarfield::gid, tarfield::IdSize), aSet.gid);
    TarNumberField(Field(header, tarfield::DevMajor, tarfield::IdSize), aSet.DevMajor);
    TarNumberField(Field(header, tarfield::DevMinor, tarfield::IdSize), aSet.DevMinor);
    // A pax size replaces the size taken from the item header, and with it the item's DataSize.
    if (pax.hasSize)
        aSet.Size = pax.size;
    if (pax.hasMTime)
        aSet.ModTime = pax.mtime;
    aSet.UsrName = TextField(header, tarfield::UsrName, tarfield::UserSize);
    aSet.GrpName = TextField(header, tarfield::GrpName, tarfield::UserSize);
    // A sparse item, marked by a pax sparse key or by flag 'S', is unsupported whatever its flag
    // says.
    aSet.Sparse = pax.sparse || aSet.LinkFlag == 'S';
    aSet.ItemType = aSet.Sparse ? UNSUPPORTED_ITEM : TypeOfFlag(aSet.LinkFlag);
    return TAbTarRead::trItem;
}

}  // namespace archive
