// Small zip archives put together byte by byte, for the cases no zip tool
// writes: chosen name encodings, flags, attributes, methods and dates.
// Items are stored (method 0) unless a method is given; the data is then
// taken as already compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Crc32.h"

namespace ziptest {

struct TBuildItem {
    std::string name;  // raw bytes
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t madeBy = 0x031E;  // Unix, format 3.0
    std::uint16_t versionNeeded = 20;
    std::uint32_t externalAttributes = 0100644u << 16;
    std::uint16_t time = (12 << 11) | (30 << 5);          // 12:30:00
    std::uint16_t date = (44 << 9) | (3 << 5) | 15;       // 2024-03-15
    std::string centralExtra;
    std::int64_t uncompressedSize = -1;  // -1: the data's size
    std::int64_t crc = -1;               // -1: the data's CRC-32
};

inline TBuildItem Stored(std::string aName, std::string aData) {
    TBuildItem item;
    item.name = std::move(aName);
    item.data = std::move(aData);
    return item;
}

// A stored item as a given system wrote it, with the given attributes.
inline TBuildItem WithAttributes(std::string aName, std::uint16_t aMadeBy, std::uint32_t aAttributes,
                                 std::string aData = "") {
    TBuildItem item = Stored(std::move(aName), std::move(aData));
    item.madeBy = aMadeBy;
    item.externalAttributes = aAttributes;
    return item;
}

// Empty stored items named f0, f1, ...
inline std::vector<TBuildItem> ManyEmptyItems(int aCount) {
    std::vector<TBuildItem> items;
    for (int i = 0; i < aCount; ++i)
        items.push_back(Stored("f" + std::to_string(i), ""));
    return items;
}

// Traditional encryption as writers apply it: 11 header bytes, then the
// check byte, then the data; the keys take in every plain byte.
inline std::string Encrypt(const std::string& aPlain, const std::string& aPassword, std::uint8_t aCheckByte) {
    std::uint32_t keys[3] = {0x12345678, 0x23456789, 0x34567890};
    const auto update = [&](std::uint8_t aByte) {
        keys[0] = codecs::Crc32Byte(keys[0], aByte);
        keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
        keys[2] = codecs::Crc32Byte(keys[2], static_cast<std::uint8_t>(keys[1] >> 24));
    };
    for (const char c : aPassword)
        update(static_cast<std::uint8_t>(c));
    std::string cipher;
    for (const char c : std::string("elevenbytes") + static_cast<char>(aCheckByte) + aPlain) {
        const std::uint32_t temp = (keys[2] | 2) & 0xFFFF;
        cipher += static_cast<char>(c ^ static_cast<char>((temp * (temp ^ 1)) >> 8));
        update(static_cast<std::uint8_t>(c));
    }
    return cipher;
}

// A stored item encrypted with aPassword, checked against its CRC-32 (or
// its time when aFlags has bit 3, as for a writer that streams).
inline TBuildItem EncryptedItem(std::string aName, const std::string& aData, const std::string& aPassword,
                                std::uint16_t aFlags = 1) {
    TBuildItem item = Stored(std::move(aName), aData);
    const std::uint32_t crc = codecs::Crc32(aData.data(), aData.size());
    item.flags = aFlags;
    item.uncompressedSize = static_cast<std::int64_t>(aData.size());
    item.crc = crc;
    item.data = Encrypt(aData, aPassword, static_cast<std::uint8_t>(aFlags & 8 ? item.time >> 8 : crc >> 24));
    return item;
}

inline void Put16(std::string& aOut, std::uint16_t aValue) {
    aOut += static_cast<char>(aValue);
    aOut += static_cast<char>(aValue >> 8);
}

inline void Put32(std::string& aOut, std::uint32_t aValue) {
    Put16(aOut, static_cast<std::uint16_t>(aValue));
    Put16(aOut, static_cast<std::uint16_t>(aValue >> 16));
}

inline std::string ExtraRecord(std::uint16_t aID, const std::string& aData) {
    std::string record;
    Put16(record, aID);
    Put16(record, static_cast<std::uint16_t>(aData.size()));
    return record + aData;
}

// The archive bytes; aOffsets receives each item's local header offset.
inline std::string BuildZip(const std::vector<TBuildItem>& aItems, const std::string& aComment = "",
                            std::vector<std::uint32_t>* aOffsets = nullptr) {
    std::string out, central;
    for (const TBuildItem& item : aItems) {
        const std::uint32_t crc = item.crc >= 0 ? static_cast<std::uint32_t>(item.crc)
                                                : codecs::Crc32(item.data.data(), item.data.size());
        const std::uint32_t size = static_cast<std::uint32_t>(item.uncompressedSize >= 0 ? item.uncompressedSize : item.data.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        if (aOffsets)
            aOffsets->push_back(offset);
        const auto common = [&](std::string& aTo) {
            Put16(aTo, item.versionNeeded);
            Put16(aTo, item.flags);
            Put16(aTo, item.method);
            Put16(aTo, item.time);
            Put16(aTo, item.date);
            Put32(aTo, crc);
            Put32(aTo, static_cast<std::uint32_t>(item.data.size()));
            Put32(aTo, size);
            Put16(aTo, static_cast<std::uint16_t>(item.name.size()));
        };
        Put32(out, 0x04034B50);
        common(out);
        Put16(out, 0);
        out += item.name + item.data;

        Put32(central, 0x02014B50);
        Put16(central, item.madeBy);
        common(central);
        Put16(central, static_cast<std::uint16_t>(item.centralExtra.size()));
        Put16(central, 0);  // comment length
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, item.externalAttributes);
        Put32(central, offset);
        central += item.name + item.centralExtra;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint16_t>(aItems.size()));
    Put16(out, static_cast<std::uint16_t>(aItems.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, directoryOffset);
    Put16(out, static_cast<std::uint16_t>(aComment.size()));
    return out + aComment;
}

}  // namespace ziptest
