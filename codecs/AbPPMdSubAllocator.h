// The memory of a PPMd model: one block, allocated once, that holds the
// text area (the recent input symbols, growing upwards from the start) and
// the units (12-byte cells for contexts and symbol lists, handed out from
// the top down and from the middle up).
//
//   Base   Text ->        UnitsStart   LoUnit ->      <- HiUnit      end
//   |  text area  |  free  | units in use or free | gap |  units  |
//
// Everything inside the block refers to everything else by 32-bit offsets
// from Base (the block is at most 256 MiB), so the model's cells are the
// same size on every machine and offset 0 means "none" (the text area's
// first byte is never a cell).
//
// Free units are kept on 38 lists by size class (1, 2, 3, 4, 6, 8, 10, 12,
// 15, 18, 21, 24, then every 4 units up to 128). Every list node has a
// stamp of all ones, so that GlueFreeBlocks can join neighbouring free
// blocks by walking memory: a cell in use never starts with that stamp
// (a context's flags and a symbol's count never reach 0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/LargeBlock.h"

namespace codecs {

class TAbPPMdSubAllocator {
public:
    static constexpr unsigned kUnitSize = 12;
    static constexpr unsigned kIndexCount = 38;

    // Allocates aSize bytes (zeroed, so that nothing depends on what was
    // there before). Raises EAbPPMdError when the memory cannot be had.
    explicit TAbPPMdSubAllocator(std::uint32_t aSize);
    TAbPPMdSubAllocator(const TAbPPMdSubAllocator&) = delete;
    TAbPPMdSubAllocator& operator=(const TAbPPMdSubAllocator&) = delete;

    std::uint8_t* Ptr(std::uint32_t aOffset) const { return FBase + aOffset; }
    std::uint32_t Offset(const void* aPtr) const { return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(aPtr) - FBase); }

    unsigned IndexOf(unsigned aUnits) const { return FUnits2Indx[aUnits - 1]; }
    unsigned UnitsOf(unsigned aIndex) const { return FIndx2Units[aIndex]; }

    // Empties everything: no free lists, the text area at the start, the
    // units area (7/8 of the block) above it.
    void Restart();
    // Moves the text pointer to aOffset bytes above the text area's start.
    void ResetText(std::uint32_t aOffset) { Text = FBase + FAlignOffset + aOffset; }

    // Units of size class aIndex, or nullptr when memory is exhausted.
    void* AllocUnits(unsigned aIndex);
    // One unit for a context, taken from the top first.
    void* AllocContext();
    void* AllocUnitsRare(unsigned aIndex);
    // Makes a block of aOldUnits smaller (moving it when a block of the new
    // class is free); returns where it now is.
    void* ShrinkUnits(void* aOld, unsigned aOldUnits, unsigned aNewUnits);
    // Moves a block of aUnits one size class up (a symbol list that gains
    // a symbol); nullptr when memory is exhausted, the old block then stays.
    void* ExpandUnits(void* aOld, unsigned aOldUnits);
    void FreeUnits(void* aPtr, unsigned aUnits) { InsertNode(aPtr, IndexOf(aUnits)); }
    void InsertNode(void* aNode, unsigned aIndex);
    // Frees one unit; the lowest one in use is given back to the text area.
    void SpecialFreeUnit(void* aPtr);
    // Moves a block low in the units area to a free one higher up, so that
    // the text area can grow; returns where it now is.
    void* MoveUnitsUp(void* aOld, unsigned aUnits);
    // Gives the free blocks at the bottom of the units area to the text area.
    void ExpandTextArea();
    // Bytes of units in use.
    std::uint32_t UsedMemory() const;

    std::uint32_t Size() const { return FSize; }
    bool HasFree(unsigned aIndex) const { return FreeList[aIndex] != 0; }

    std::uint8_t* Text = nullptr;
    std::uint8_t* UnitsStart = nullptr;
    std::uint8_t* LoUnit = nullptr;
    std::uint8_t* HiUnit = nullptr;
    std::uint32_t GlueCount = 0;
    std::uint32_t FreeList[kIndexCount] = {};
    std::uint32_t Stamps[kIndexCount] = {};

private:
    struct TNode {
        std::uint32_t Stamp;
        std::uint32_t Next;
        std::uint32_t NU;
    };
    TNode* Node(std::uint32_t aOffset) const { return reinterpret_cast<TNode*>(FBase + aOffset); }
    static TNode* Node(void* aPtr) { return static_cast<TNode*>(aPtr); }

    void* RemoveNode(unsigned aIndex);
    // Puts the tail of a block of class aOldIndex beyond class aNewIndex
    // on the free lists.
    void SplitBlock(void* aPtr, unsigned aOldIndex, unsigned aNewIndex);
    // Files a free run of aUnits units (any number) on the lists.
    void InsertRun(std::uint8_t* aPtr, unsigned aUnits);
    void GlueFreeBlocks();

    platform::TLargeBlock FBlock;
    std::uint8_t* FBase = nullptr;
    std::uint32_t FSize;
    std::uint32_t FAlignOffset;
    std::uint8_t FIndx2Units[kIndexCount];
    std::uint8_t FUnits2Indx[128];
};

}  // namespace codecs
