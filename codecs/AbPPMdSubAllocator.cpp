#include "codecs/AbPPMdSubAllocator.h"

#include "codecs/AbPPMdError.h"

namespace codecs {

namespace {

constexpr std::uint32_t kEmptyStamp = 0xFFFFFFFF;
constexpr unsigned kUnit = TAbPPMdSubAllocator::kUnitSize;

std::uint32_t BytesOf(unsigned aUnits) { return aUnits * kUnit; }

}  // namespace

TAbPPMdSubAllocator::TAbPPMdSubAllocator(std::uint32_t aSize)
    // Units are laid out from the block's end down, so the end must be
    // aligned for the 32-bit fields of the cells.
    : FBlock(std::size_t(4 - (aSize & 3)) + aSize), FSize(aSize), FAlignOffset(4 - (aSize & 3)) {
    FBase = static_cast<std::uint8_t*>(FBlock.Data());
    if (!FBase)
        throw EAbPPMdError("Not enough memory for the PPMd model (" + std::to_string(aSize >> 20) + " MiB)");
    // Size classes: 1 to 4 units one by one, then steps of 2, 3 and 4.
    for (unsigned index = 0, units = 0; index < kIndexCount; ++index) {
        const unsigned step = index >= 12 ? 4 : (index >> 2) + 1;
        for (unsigned i = 0; i < step; ++i)
            FUnits2Indx[units++] = static_cast<std::uint8_t>(index);
        FIndx2Units[index] = static_cast<std::uint8_t>(units);
    }
}

void TAbPPMdSubAllocator::Restart() {
    std::memset(FreeList, 0, sizeof FreeList);
    std::memset(Stamps, 0, sizeof Stamps);
    ResetText(0);
    HiUnit = Text + FSize;
    LoUnit = UnitsStart = HiUnit - FSize / 8 / kUnit * 7 * kUnit;
    GlueCount = 0;
}

void TAbPPMdSubAllocator::InsertNode(void* aNode, unsigned aIndex) {
    TNode* node = Node(aNode);
    node->Stamp = kEmptyStamp;
    node->Next = FreeList[aIndex];
    node->NU = UnitsOf(aIndex);
    FreeList[aIndex] = Offset(aNode);
    ++Stamps[aIndex];
}

void* TAbPPMdSubAllocator::RemoveNode(unsigned aIndex) {
    TNode* node = Node(FreeList[aIndex]);
    FreeList[aIndex] = node->Next;
    --Stamps[aIndex];
    return node;
}

void TAbPPMdSubAllocator::InsertRun(std::uint8_t* aPtr, unsigned aUnits) {
    unsigned index = IndexOf(aUnits);
    if (UnitsOf(index) != aUnits) {
        // No class of exactly this size: the largest class below it, and
        // the rest as a block of its own.
        const unsigned below = UnitsOf(--index);
        InsertNode(aPtr + BytesOf(below), aUnits - below - 1);
    }
    InsertNode(aPtr, index);
}

void TAbPPMdSubAllocator::SplitBlock(void* aPtr, unsigned aOldIndex, unsigned aNewIndex) {
    const unsigned rest = UnitsOf(aOldIndex) - UnitsOf(aNewIndex);
    InsertRun(static_cast<std::uint8_t*>(aPtr) + BytesOf(UnitsOf(aNewIndex)), rest);
}

void TAbPPMdSubAllocator::GlueFreeBlocks() {
    GlueCount = 1 << 13;
    std::memset(Stamps, 0, sizeof Stamps);
    // The order-0 context always holds the top unit, so a walk never runs
    // off the end; the gap between LoUnit and HiUnit is not on any list,
    // so a stamp of 0 at LoUnit stops a walk there.
    if (LoUnit != HiUnit)
        Node(static_cast<void*>(LoUnit))->Stamp = 0;

    // Chain every free block into one list, joining each with the free
    // blocks right after it (those are then marked by a size of 0).
    std::uint32_t head = 0;
    std::uint32_t* tail = &head;
    for (unsigned i = 0; i < kIndexCount; ++i) {
        std::uint32_t next = FreeList[i];
        FreeList[i] = 0;
        while (next != 0) {
            TNode* node = Node(next);
            if (node->NU != 0) {
                *tail = next;
                tail = &node->Next;
                for (TNode* after = node + node->NU; after->Stamp == kEmptyStamp; after = node + node->NU) {
                    node->NU += after->NU;
                    after->NU = 0;
                }
            }
            next = node->Next;
        }
    }
    *tail = 0;

    // File the joined blocks again, in pieces of at most 128 units.
    while (head != 0) {
        TNode* node = Node(head);
        head = node->Next;
        unsigned units = node->NU;
        if (units == 0)
            continue;
        for (; units > 128; units -= 128, node += 128)
            InsertNode(node, kIndexCount - 1);
        InsertRun(reinterpret_cast<std::uint8_t*>(node), units);
    }
}

void* TAbPPMdSubAllocator::AllocUnitsRare(unsigned aIndex) {
    if (GlueCount == 0) {
        GlueFreeBlocks();
        if (FreeList[aIndex] != 0)
            return RemoveNode(aIndex);
    }
    unsigned index = aIndex;
    do {
        if (++index == kIndexCount) {
            // Nothing larger is free either: take the units from the top of
            // the text area, if it can spare them.
            const std::uint32_t bytes = BytesOf(UnitsOf(aIndex));
            --GlueCount;
            if (static_cast<std::uint32_t>(UnitsStart - Text) > bytes)
                return UnitsStart -= bytes;
            return nullptr;
        }
    } while (FreeList[index] == 0);
    void* block = RemoveNode(index);
    SplitBlock(block, index, aIndex);
    return block;
}

void* TAbPPMdSubAllocator::AllocUnits(unsigned aIndex) {
    if (FreeList[aIndex] != 0)
        return RemoveNode(aIndex);
    const std::uint32_t bytes = BytesOf(UnitsOf(aIndex));
    if (bytes <= static_cast<std::uint32_t>(HiUnit - LoUnit)) {
        void* block = LoUnit;
        LoUnit += bytes;
        return block;
    }
    return AllocUnitsRare(aIndex);
}

void* TAbPPMdSubAllocator::AllocContext() {
    if (HiUnit != LoUnit)
        return HiUnit -= kUnit;
    if (FreeList[0] != 0)
        return RemoveNode(0);
    return AllocUnitsRare(0);
}

void* TAbPPMdSubAllocator::ShrinkUnits(void* aOld, unsigned aOldUnits, unsigned aNewUnits) {
    const unsigned oldIndex = IndexOf(aOldUnits);
    const unsigned newIndex = IndexOf(aNewUnits);
    if (oldIndex == newIndex)
        return aOld;
    if (FreeList[newIndex] != 0) {
        void* block = RemoveNode(newIndex);
        std::memcpy(block, aOld, BytesOf(aNewUnits));
        InsertNode(aOld, oldIndex);
        return block;
    }
    SplitBlock(aOld, oldIndex, newIndex);
    return aOld;
}

void* TAbPPMdSubAllocator::ExpandUnits(void* aOld, unsigned aOldUnits) {
    const unsigned index = IndexOf(aOldUnits);
    if (index == IndexOf(aOldUnits + 1))
        return aOld;
    void* block = AllocUnits(index + 1);
    if (!block)
        return nullptr;
    std::memcpy(block, aOld, BytesOf(aOldUnits));
    InsertNode(aOld, index);
    return block;
}

void TAbPPMdSubAllocator::SpecialFreeUnit(void* aPtr) {
    if (aPtr != UnitsStart) {
        InsertNode(aPtr, 0);
        return;
    }
    // Marked as free for the freeze restoration's check of suffixes.
    Node(aPtr)->Stamp = kEmptyStamp;
    UnitsStart += kUnit;
}

void* TAbPPMdSubAllocator::MoveUnitsUp(void* aOld, unsigned aUnits) {
    const unsigned index = IndexOf(aUnits);
    if (static_cast<std::uint8_t*>(aOld) > UnitsStart + 16 * 1024 || Offset(aOld) > FreeList[index])
        return aOld;
    void* block = RemoveNode(index);
    std::memcpy(block, aOld, BytesOf(aUnits));
    if (aOld != UnitsStart)
        InsertNode(aOld, index);
    else
        UnitsStart += BytesOf(UnitsOf(index));
    return block;
}

void TAbPPMdSubAllocator::ExpandTextArea() {
    std::uint32_t count[kIndexCount] = {};
    if (LoUnit != HiUnit)
        Node(static_cast<void*>(LoUnit))->Stamp = 0;
    // The free blocks right at the bottom of the units area: unmark them
    // (a stamp of 0) and move the bottom above them.
    TNode* node = Node(static_cast<void*>(UnitsStart));
    for (; node->Stamp == kEmptyStamp; node += node->NU) {
        node->Stamp = 0;
        ++count[IndexOf(node->NU)];
    }
    UnitsStart = reinterpret_cast<std::uint8_t*>(node);
    // Then take the unmarked blocks off their lists.
    for (unsigned i = 0; i < kIndexCount; ++i) {
        for (std::uint32_t* next = &FreeList[i]; count[i] != 0;) {
            TNode* at = Node(*next);
            while (at->Stamp == 0) {
                *next = at->Next;
                at = Node(*next);
                --Stamps[i];
                if (--count[i] == 0)
                    break;
            }
            next = &at->Next;
        }
    }
}

std::uint32_t TAbPPMdSubAllocator::UsedMemory() const {
    std::uint32_t freeUnits = 0;
    for (unsigned i = 0; i < kIndexCount; ++i)
        freeUnits += Stamps[i] * UnitsOf(i);
    return FSize - static_cast<std::uint32_t>(HiUnit - LoUnit) - static_cast<std::uint32_t>(UnitsStart - Text) - BytesOf(freeUnits);
}

}  // namespace codecs
