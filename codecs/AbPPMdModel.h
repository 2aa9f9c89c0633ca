// The PPMd model of variant I revision 1: contexts of up to 16 preceding
// symbols, each with the symbols seen after it and their frequencies,
// linked to their one-shorter suffix context down to the order-0 context
// of all 256 symbols. A symbol is coded in the longest context that knows
// it; each context that does not know it codes an escape instead (with
// escape frequencies estimated by secondary tables), and the symbols
// already excluded are masked in the shorter contexts.
//
// All of the model lives in the sub-allocator's block. When that block is
// full, the restoration method decides what happens:
//   0  restart: the model starts again from nothing;
//   1  cut off: contexts too deep or unused since the text area was last
//      reset are removed until a quarter of the memory is free (or, when
//      less than half was in use, restart);
//   2  freeze: rare binary contexts are removed once, then the model stops
//      growing and only adapts its frequencies.
//
// DecodeSymbol returns the next byte (0 to 255), -1 at the end mark (an
// escape out of the order-0 context) or -2 for data that no encoder makes.
#pragma once

#include <cstdint>

#include "codecs/AbPPMdRangeDecoder.h"
#include "codecs/AbPPMdSubAllocator.h"

namespace codecs {

#pragma pack(push, 1)
// A symbol of a context: its byte, frequency and successor (the context
// one symbol longer, or a position in the text area while that context is
// not made yet); two per unit. The successor is stored in 16-bit halves
// so that a one-symbol context can hold its symbol inside its own unit.
struct TAbPPMdState {
    std::uint8_t Symbol;
    std::uint8_t Freq;
    std::uint16_t SuccessorLow;
    std::uint16_t SuccessorHigh;

    std::uint32_t Successor() const { return SuccessorLow | static_cast<std::uint32_t>(SuccessorHigh) << 16; }
    void SetSuccessor(std::uint32_t aOffset) {
        SuccessorLow = static_cast<std::uint16_t>(aOffset);
        SuccessorHigh = static_cast<std::uint16_t>(aOffset >> 16);
    }
};

// A context in one unit. NumStats is its number of symbols less one; a
// context of one symbol (a binary context) keeps it in place of SummFreq
// and Stats. Flags: 0x04 rescaled, 0x08 has a symbol of 0x40 or above,
// 0x10 was entered through a symbol of 0x40 or above.
struct TAbPPMdContext {
    std::uint8_t NumStats;
    std::uint8_t Flags;
    std::uint16_t SummFreq;
    std::uint32_t Stats;
    std::uint32_t Suffix;

    TAbPPMdState* OneState() { return reinterpret_cast<TAbPPMdState*>(&SummFreq); }
};
#pragma pack(pop)
static_assert(sizeof(TAbPPMdState) == 6 && sizeof(TAbPPMdContext) == TAbPPMdSubAllocator::kUnitSize);

// A secondary estimate of the escape frequency.
struct TAbPPMdSee {
    std::uint16_t Summ;
    std::uint8_t Shift;
    std::uint8_t Count;
};

class TAbPPMdModel {
public:
    static constexpr unsigned kMinOrder = 2, kMaxOrder = 16;
    static constexpr unsigned kRestart = 0, kCutOff = 1, kFreeze = 2;

    // aMaxOrder from kMinOrder to kMaxOrder, aRestoreMethod up to kFreeze.
    // Raises EAbPPMdError when aMemorySize bytes cannot be allocated.
    TAbPPMdModel(unsigned aMaxOrder, std::uint32_t aMemorySize, unsigned aRestoreMethod);

    int DecodeSymbol(TAbPPMdRangeDecoder& aDecoder);

private:
    TAbPPMdContext* Ctx(std::uint32_t aOffset) const { return reinterpret_cast<TAbPPMdContext*>(FMemory.Ptr(aOffset)); }
    TAbPPMdState* Stats(const TAbPPMdContext* aContext) const {
        return reinterpret_cast<TAbPPMdState*>(FMemory.Ptr(aContext->Stats));
    }
    TAbPPMdContext* Suffix(const TAbPPMdContext* aContext) const { return Ctx(aContext->Suffix); }
    std::uint32_t Ref(const void* aPtr) const { return FMemory.Offset(aPtr); }
    // Whether an offset is a context rather than a text position.
    bool IsContext(std::uint32_t aOffset) const { return FMemory.Ptr(aOffset) >= FMemory.UnitsStart; }
    // The symbol's state in a context that must hold it.
    TAbPPMdState* FindState(TAbPPMdContext* aContext, std::uint8_t aSymbol) const;

    void RestartModel();
    void Refresh(TAbPPMdContext* aContext, unsigned aOldUnits, unsigned aScale);
    std::uint32_t CutOff(TAbPPMdContext* aContext, unsigned aOrder);
    std::uint32_t RemoveBinContexts(TAbPPMdContext* aContext, unsigned aOrder);
    void RestoreModel(TAbPPMdContext* aStop, std::uint32_t aFoundSuccessor);
    TAbPPMdContext* CreateSuccessors(bool aSkip, TAbPPMdState* aFirst, TAbPPMdContext* aContext);
    TAbPPMdContext* ReduceOrder(TAbPPMdState* aFirst, TAbPPMdContext* aContext);
    void UpdateModel();
    void Rescale();
    TAbPPMdSee* MakeEscFreq(unsigned aNumMasked, std::uint32_t& aEscFreq);
    void NextContext();
    void Update1();
    void Update1_0();
    void UpdateBin();
    void Update2();
    std::uint16_t& BinSumm();

    TAbPPMdSubAllocator FMemory;
    TAbPPMdContext* FMinContext = nullptr;
    TAbPPMdContext* FMaxContext = nullptr;
    TAbPPMdState* FFoundState = nullptr;
    unsigned FOrderFall = 0;
    unsigned FInitEsc = 0;
    unsigned FPrevSuccess = 0;
    unsigned FMaxOrder;
    unsigned FRestoreMethod;
    // Signed in meaning (negative until a run of successes begins), kept
    // unsigned so that a run of billions wraps instead of overflowing.
    std::uint32_t FRunLength = 0;
    std::uint32_t FInitRL = 0;

    std::uint8_t FNS2BSIndx[256];
    std::uint8_t FNS2Indx[260];
    TAbPPMdSee FDummySee{};
    TAbPPMdSee FSee[24][32];
    std::uint16_t FBinSumm[25][64];
};

}  // namespace codecs
