// The items of one archive in archive order, with a hash table over their
// names so that look-ups stay fast in archives with many thousands of items.
//
// Names compare without regard to the case of the ASCII letters. Each of
// the 1,021 buckets (a prime, so that similar names spread) chains its
// items through TAbArchiveItem::NextItem with the newest at the head, so
// that among items of the same name Find returns the one added last.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "archive/AbArchiveItem.h"

namespace archive {

class TAbArchiveList {
public:
    static constexpr std::size_t kBucketCount = 1021;

    TAbArchiveList() { HashTable.fill(nullptr); }
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Appends the item and returns its position.
    int Add(std::unique_ptr<TAbArchiveItem> aItem);
    void Clear();
    // The position of the item of that name, or -1.
    int Find(std::string_view aFileName) const;
    // True when an item of that name exists whose action is not aaDelete.
    bool IsActiveDupe(std::string_view aFileName) const;

    int Count() const { return static_cast<int>(FList.size()); }
    TAbArchiveItem& operator[](int aIndex) const { return *FList.at(static_cast<std::size_t>(aIndex)); }

    auto begin() const { return FList.begin(); }
    auto end() const { return FList.end(); }

    static std::uint32_t NameHash(std::string_view aFileName);

private:
    std::vector<std::unique_ptr<TAbArchiveItem>> FList;
    std::array<TAbArchiveItem*, kBucketCount> HashTable;
};

}  // namespace archive
