/*
 * Keeps the archive's items in a vector that owns them and, alongside, a fixed table of bucket
 * heads whose chains run through each item's NextItem, so that name look-ups walk one short chain
 * instead of the whole vector. Add links the item into its bucket and records its vector position
 * in ListIndex, which is what Find returns. Clear empties both together, since chain pointers into
 * freed items must not outlive them.
 */
#include "archive/AbArchiveList.h"

namespace archive {

namespace {

// Only 'a' to 'z' fold; every other byte passes unchanged, so letters outside ASCII that differ in
// case make different names.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    // Folding never changes length, so unequal lengths settle the comparison before any byte is
    // looked at.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

}  // namespace

std::uint32_t TAbArchiveList::NameHash(std::string_view aFileName) {
    // The classic ELF hash over the upper-cased name: names that compare
    // equal always land in the same bucket.
    std::uint32_t h = 0;
    for (const char c : aFileName) {
        h = (h << 4) + static_cast<unsigned char>(AsciiUpper(c));
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h ^= g >> 24;
        h &= ~g;
    }
    // An empty name leaves h at 0 and lands in bucket 0.
    return h % kBucketCount;
}

int TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> aItem) {
    TAbArchiveItem*& head = HashTable[NameHash(aItem->FileName())];
    aItem->NextItem = head;
    // Set before push_back, while Count() still equals the index the item is about to get.
    aItem->ListIndex = Count();
    head = aItem.get();
    FList.push_back(std::move(aItem));
    return Count() - 1;
}

void TAbArchiveList::Clear() {
    FList.clear();
    HashTable.fill(nullptr);
}

int TAbArchiveList::Find(std::string_view aFileName) const {
    for (const TAbArchiveItem* item = HashTable[NameHash(aFileName)]; item; item = item->NextItem)
        if (SameName(item->FileName(), aFileName))
            return item->ListIndex;
    return -1;
}

bool TAbArchiveList::IsActiveDupe(std::string_view aFileName) const {
    for (const TAbArchiveItem* item = HashTable[NameHash(aFileName)]; item; item = item->NextItem)
        if (SameName(item->FileName(), aFileName) && item->Action() != aaDelete)
            return true;
    return false;
}

}  // namespace archive
