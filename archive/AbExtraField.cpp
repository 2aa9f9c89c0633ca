/*
 * Holds a zip extra field: a run of records, each a 16-bit little-endian id, a 16-bit length and
 * that many data bytes. LoadFromBytes copies the bytes and shrinks any record length that overruns
 * the buffer. That lets Get, Has and Count walk the records with ForEachRecord without further
 * bounds checks.
 */
#include "archive/AbExtraField.h"

#include "archive/AbZipBytes.h"

namespace archive {

namespace {

// Calls aVisit(id, data) for each record until it returns true.
template <typename Visit>
bool ForEachRecord(std::string_view aBuffer, Visit aVisit) {
    // Stops when fewer than 4 bytes are left for a header, so 1 to 3 trailing bytes are ignored.
    for (std::size_t pos = 0; aBuffer.size() - pos >= 4;) {
        const std::uint16_t id = GetLE16(aBuffer.data() + pos);
        const std::size_t size = GetLE16(aBuffer.data() + pos + 2);
        if (aVisit(id, aBuffer.substr(pos + 4, size)))
            return true;
        pos += 4 + size;
    }
    return false;
}

}  // namespace

void TAbExtraField::LoadFromBytes(std::string_view aBytes) {
    FBuffer.assign(aBytes);
    // Example: 10 bytes whose first record claims 20 data bytes leave 6, so that length is
    // rewritten to 6 and the walk ends.
    for (std::size_t pos = 0; FBuffer.size() - pos >= 4;) {
        const std::size_t remaining = FBuffer.size() - pos - 4;
        std::size_t size = GetLE16(FBuffer.data() + pos + 2);
        if (size > remaining) {
            size = remaining;
            PutLE16(FBuffer.data() + pos + 2, static_cast<std::uint16_t>(size));
        }
        pos += 4 + size;
    }
}

bool TAbExtraField::Has(std::uint16_t aID) const {
    std::string_view data;
    return Get(aID, data);
}

bool TAbExtraField::Get(std::uint16_t aID, std::string_view& aData) const {
    aData = {};
    // When an id occurs twice, the first record wins.
    return ForEachRecord(FBuffer, [&](std::uint16_t id, std::string_view data) {
        if (id != aID)
            return false;
        aData = data;
        return true;
    });
}

int TAbExtraField::Count() const {
    int count = 0;
    ForEachRecord(FBuffer, [&](std::uint16_t, std::string_view) {
        ++count;
        return false;
    });
    return count;
}

}  // namespace archive
