// The extra field of a zip header: records laid end to end, each a 2-byte
// ID, a 2-byte data size N and N bytes of data (little-endian).
//
// A last record whose size word claims more bytes than remain is repaired
// on load (its size becomes what remains) rather than rejected, as writers
// that cut extra fields short are common and the rest of the header is fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

class TAbExtraField {
public:
    void LoadFromBytes(std::string_view aBytes);
    void Assign(const TAbExtraField& aSource) { FBuffer = aSource.FBuffer; }
    void Clear() { FBuffer.clear(); }

    bool Has(std::uint16_t aID) const;
    // The data of the first record with that ID; false (and empty) when absent.
    bool Get(std::uint16_t aID, std::string_view& aData) const;
    int Count() const;

    const std::string& Buffer() const { return FBuffer; }

private:
    std::string FBuffer;
};

}  // namespace archive
