/*
 * Picks an item's Unix time from its extra fields before falling back to the MS-DOS stamp. Each
 * helper reads one field through TAbExtraField::Get and returns false when the field is absent or
 * too short, so ZipItemUnixTime tries them in turn and stops at the first that succeeds.
 */
#include "archive/AbZipTimes.h"

#include "archive/AbPaths.h"
#include "archive/AbZipBytes.h"

namespace archive {

namespace {

bool ExtendedTimestamp(const TAbExtraField& aExtra, std::int64_t& aUnixTime) {
    std::string_view data;
    if (!aExtra.Get(kExtendedTimestampExtraFieldID, data) || data.size() < 5 || (data[0] & 0x01) == 0)
        return false;
    // The seconds are read as signed 32-bit, so a stored 0xFFFFFFFF becomes -1, a time just before
    // 1970.
    aUnixTime = static_cast<std::int32_t>(GetLE32(data.data() + 1));
    return true;
}

bool NtfsTime(const TAbExtraField& aExtra, std::int64_t& aUnixTime) {
    std::string_view data;
    if (!aExtra.Get(kNtfsExtraFieldID, data) || data.size() < 4)
        return false;
    constexpr std::int64_t kTicksPerSecond = 10000000;
    constexpr std::int64_t kSeconds1601To1970 = 11644473600;
    // After the four reserved bytes come tag/size records, and a record's size counts only the
    // data behind its four-byte header.
    for (data.remove_prefix(4); data.size() >= 4;) {
        const std::uint16_t tag = GetLE16(data.data());
        const std::size_t size = GetLE16(data.data() + 2);
        data.remove_prefix(4);
        if (size > data.size())
            return false;
        if (tag == 1 && size >= 8) {
            const std::uint64_t ticks = GetLE64(data.data());
            if (ticks == 0 || ticks > static_cast<std::uint64_t>(INT64_MAX))
                return false;  // "no time", or no time a file system can hold
            // Division truncates toward zero. For example, 116444736000000000 ticks is 11644473600
            // seconds, which the subtraction turns into 0.
            aUnixTime = static_cast<std::int64_t>(ticks) / kTicksPerSecond - kSeconds1601To1970;
            return true;
        }
        data.remove_prefix(size);
    }
    return false;
}

}  // namespace

bool ZipItemUnixTime(const TAbZipItem& aItem, std::int64_t& aUnixTime) {
    return ExtendedTimestamp(aItem.ExtraField(), aUnixTime) || NtfsTime(aItem.ExtraField(), aUnixTime) ||
           DosDateTimeToUnix(aItem.LastModFileDate(), aItem.LastModFileTime(), aUnixTime);
}

}  // namespace archive
