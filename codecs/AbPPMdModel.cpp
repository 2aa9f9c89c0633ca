#include "codecs/AbPPMdModel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "codecs/AbPPMdError.h"

// The model reads and writes its cells through pointers of several types
// into one block; this file is built with -fno-strict-aliasing.

namespace codecs {

namespace {

constexpr unsigned kMaxFreq = 124;
constexpr unsigned kUnit = TAbPPMdSubAllocator::kUnitSize;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr unsigned kBinScale = 1 << (kIntBits + kPeriodBits);

// Escape estimates for binary contexts, by their probability's top bits.
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Starting probabilities of the binary contexts.
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Probabilities adapt by about 1/128 of the distance to 0 or to 1.
unsigned MeanOf(unsigned aProb) { return (aProb + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

[[noreturn]] void Damaged() { throw EAbPPMdError("Damaged PPMd data"); }

std::uint8_t HighFlag(std::uint8_t aSymbol, std::uint8_t aFlag) { return aSymbol >= 0x40 ? aFlag : 0; }

void UpdateSee(TAbPPMdSee& aSee) {
    if (aSee.Shift < kPeriodBits && --aSee.Count == 0) {
        aSee.Summ = static_cast<std::uint16_t>(aSee.Summ << 1);
        aSee.Count = static_cast<std::uint8_t>(3 << aSee.Shift++);
    }
}

}  // namespace

TAbPPMdModel::TAbPPMdModel(unsigned aMaxOrder, std::uint32_t aMemorySize, unsigned aRestoreMethod)
    : FMemory(aMemorySize), FMaxOrder(aMaxOrder), FRestoreMethod(aRestoreMethod) {
    // Contexts of 0, 1, 2 to 10 and more symbols use different columns of
    // the binary tables.
    FNS2BSIndx[0] = 0;
    FNS2BSIndx[1] = 2;
    std::memset(FNS2BSIndx + 2, 4, 9);
    std::memset(FNS2BSIndx + 11, 6, 256 - 11);
    // Symbol counts (and binary frequencies) in classes that widen as they
    // grow: 0 to 4 one by one, then runs of 1, 2, 3, ... values.
    unsigned i = 0;
    for (; i < 5; ++i)
        FNS2Indx[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, k = 1; i < 260; ++i) {
        FNS2Indx[i] = static_cast<std::uint8_t>(m);
        if (--k == 0)
            k = ++m - 4;
    }
    FDummySee.Shift = kPeriodBits;
    FDummySee.Count = 64;
    RestartModel();
}

TAbPPMdState* TAbPPMdModel::FindState(TAbPPMdContext* aContext, std::uint8_t aSymbol) const {
    TAbPPMdState* s = Stats(aContext);
    for (const TAbPPMdState* end = s + aContext->NumStats; s->Symbol != aSymbol; ++s)
        if (s == end)
            Damaged();
    return s;
}

void TAbPPMdModel::RestartModel() {
    FMemory.Restart();
    FOrderFall = FMaxOrder;
    FRunLength = FInitRL = static_cast<std::uint32_t>(-static_cast<int>(std::min(FMaxOrder, 12u)) - 1);
    FPrevSuccess = 0;

    // The order-0 context in the top unit, its 256 symbols at the bottom
    // of the units area.
    FMemory.HiUnit -= kUnit;
    FMinContext = FMaxContext = reinterpret_cast<TAbPPMdContext*>(FMemory.HiUnit);
    FMinContext->Suffix = 0;
    FMinContext->NumStats = 255;
    FMinContext->Flags = 0;
    FMinContext->SummFreq = 256 + 1;
    FFoundState = reinterpret_cast<TAbPPMdState*>(FMemory.LoUnit);
    FMemory.LoUnit += 256 / 2 * kUnit;
    FMinContext->Stats = Ref(FFoundState);
    for (unsigned i = 0; i < 256; ++i) {
        TAbPPMdState& s = FFoundState[i];
        s.Symbol = static_cast<std::uint8_t>(i);
        s.Freq = 1;
        s.SetSuccessor(0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (FNS2Indx[i] == m)
            ++i;
        for (unsigned k = 0; k < 8; ++k) {
            const auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8)
                FBinSumm[m][k + r] = value;
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (FNS2Indx[i + 3] == m + 3)
            ++i;
        for (TAbPPMdSee& see : FSee[m]) {
            see.Shift = kPeriodBits - 4;
            see.Summ = static_cast<std::uint16_t>((2 * i + 5) << see.Shift);
            see.Count = 7;
        }
    }
}

// Halves (aScale 1) or keeps the frequencies of a context that lost
// symbols, and recomputes its sums and flags.
void TAbPPMdModel::Refresh(TAbPPMdContext* aContext, unsigned aOldUnits, unsigned aScale) {
    unsigned i = aContext->NumStats;
    auto* s = static_cast<TAbPPMdState*>(FMemory.ShrinkUnits(Stats(aContext), aOldUnits, (i + 2) >> 1));
    aContext->Stats = Ref(s);
    // A frozen model never cuts its contexts, so their sums can grow past
    // what a 16-bit total holds unless they are halved here.
    if (FRestoreMethod >= kFreeze)
        aScale |= aContext->SummFreq >= (1u << 15);
    unsigned flags = (aContext->Flags & (0x10 + 0x04 * aScale)) + HighFlag(s->Symbol, 0x08);
    unsigned escFreq = aContext->SummFreq - s->Freq;
    s->Freq = static_cast<std::uint8_t>((s->Freq + aScale) >> aScale);
    unsigned sumFreq = s->Freq;
    do {
        ++s;
        escFreq -= s->Freq;
        s->Freq = static_cast<std::uint8_t>((s->Freq + aScale) >> aScale);
        sumFreq += s->Freq;
        flags |= HighFlag(s->Symbol, 0x08);
    } while (--i);
    aContext->SummFreq = static_cast<std::uint16_t>(sumFreq + ((escFreq + aScale) >> aScale));
    aContext->Flags = static_cast<std::uint8_t>(flags);
}

// Removes, below aContext, every successor that still points into the text
// area and every context deeper than the model's order; returns what
// aContext became (0: removed).
std::uint32_t TAbPPMdModel::CutOff(TAbPPMdContext* aContext, unsigned aOrder) {
    if (aContext->NumStats == 0) {
        TAbPPMdState* s = aContext->OneState();
        if (IsContext(s->Successor())) {
            s->SetSuccessor(aOrder < FMaxOrder ? CutOff(Ctx(s->Successor()), aOrder + 1) : 0);
            // Short binary contexts stay even without a successor.
            if (s->Successor() != 0 || aOrder <= 9)
                return Ref(aContext);
        }
        FMemory.SpecialFreeUnit(aContext);
        return 0;
    }

    const unsigned units = (aContext->NumStats + 2u) >> 1;
    aContext->Stats = Ref(FMemory.MoveUnitsUp(Stats(aContext), units));
    // Symbols whose successor is lost move to the end of the list.
    int last = aContext->NumStats;
    for (TAbPPMdState* s = Stats(aContext) + last; s >= Stats(aContext); --s) {
        if (!IsContext(s->Successor())) {
            TAbPPMdState* moved = Stats(aContext) + last--;
            s->SetSuccessor(0);
            std::swap(*s, *moved);
        } else {
            s->SetSuccessor(aOrder < FMaxOrder ? CutOff(Ctx(s->Successor()), aOrder + 1) : 0);
        }
    }
    if (last != aContext->NumStats && aOrder != 0) {
        aContext->NumStats = static_cast<std::uint8_t>(last);
        TAbPPMdState* s = Stats(aContext);
        if (last < 0) {
            FMemory.FreeUnits(s, units);
            FMemory.SpecialFreeUnit(aContext);
            return 0;
        }
        if (last == 0) {
            aContext->Flags = static_cast<std::uint8_t>((aContext->Flags & 0x10) + HighFlag(s->Symbol, 0x08));
            *aContext->OneState() = *s;
            FMemory.FreeUnits(s, units);
            aContext->OneState()->Freq = static_cast<std::uint8_t>((aContext->OneState()->Freq + 11u) >> 3);
        } else {
            Refresh(aContext, units, aContext->SummFreq > 16 * last);
        }
    }
    return Ref(aContext);
}

// The freeze step: drops binary contexts that lead nowhere and whose
// suffix is binary too (or was freed already: a freed unit reads as flags
// 0xFF).
std::uint32_t TAbPPMdModel::RemoveBinContexts(TAbPPMdContext* aContext, unsigned aOrder) {
    if (aContext->NumStats == 0) {
        TAbPPMdState* s = aContext->OneState();
        if (IsContext(s->Successor()) && aOrder < FMaxOrder)
            s->SetSuccessor(RemoveBinContexts(Ctx(s->Successor()), aOrder + 1));
        else
            s->SetSuccessor(0);
        const TAbPPMdContext* suffix = Suffix(aContext);
        if (s->Successor() == 0 && (suffix->NumStats == 0 || suffix->Flags == 0xFF)) {
            FMemory.FreeUnits(aContext, 1);
            return 0;
        }
        return Ref(aContext);
    }
    for (TAbPPMdState* s = Stats(aContext) + aContext->NumStats; s >= Stats(aContext); --s) {
        if (IsContext(s->Successor()) && aOrder < FMaxOrder)
            s->SetSuccessor(RemoveBinContexts(Ctx(s->Successor()), aOrder + 1));
        else
            s->SetSuccessor(0);
    }
    return Ref(aContext);
}

// Memory ran out while the model was updated between FMaxContext and
// aStop: undoes the half-done update and applies the restoration method.
void TAbPPMdModel::RestoreModel(TAbPPMdContext* aStop, std::uint32_t aFoundSuccessor) {
    FMemory.ResetText(0);
    TAbPPMdContext* c = FMaxContext;
    // These contexts got the new symbol already: take it out again.
    for (; c != aStop; c = Suffix(c)) {
        if (--c->NumStats == 0) {
            TAbPPMdState* s = Stats(c);
            c->Flags = static_cast<std::uint8_t>((c->Flags & 0x10) + HighFlag(s->Symbol, 0x08));
            *c->OneState() = *s;
            FMemory.SpecialFreeUnit(s);
            c->OneState()->Freq = static_cast<std::uint8_t>((c->OneState()->Freq + 11u) >> 3);
        } else {
            Refresh(c, (c->NumStats + 3u) >> 1, 0);
        }
    }
    for (; c != FMinContext; c = Suffix(c)) {
        if (c->NumStats == 0)
            c->OneState()->Freq = static_cast<std::uint8_t>(c->OneState()->Freq - (c->OneState()->Freq >> 1));
        else if ((c->SummFreq += 4) > 128 + 4 * c->NumStats)
            Refresh(c, (c->NumStats + 2u) >> 1, 1);
    }

    if (FRestoreMethod > kFreeze) {
        // Frozen: carry on from the found symbol's successor, or from the
        // order-0 context when there is none.
        if (aFoundSuccessor != 0) {
            FMaxContext = Ctx(aFoundSuccessor);
        } else {
            while (FMaxContext->Suffix != 0)
                FMaxContext = Suffix(FMaxContext);
        }
        FMemory.GlueCount += !(FMemory.Stamps[1] & 1);
    } else if (FRestoreMethod == kFreeze) {
        while (FMaxContext->Suffix != 0)
            FMaxContext = Suffix(FMaxContext);
        RemoveBinContexts(FMaxContext, 0);
        ++FRestoreMethod;
        FMemory.GlueCount = 0;
        FOrderFall = FMaxOrder;
    } else if (FRestoreMethod == kRestart || FMemory.UsedMemory() < (FMemory.Size() >> 1)) {
        RestartModel();
    } else {
        while (FMaxContext->Suffix != 0)
            FMaxContext = Suffix(FMaxContext);
        do {
            CutOff(FMaxContext, 0);
            FMemory.ExpandTextArea();
        } while (FMemory.UsedMemory() > 3 * (FMemory.Size() >> 2));
        FMemory.GlueCount = 0;
        FOrderFall = FMaxOrder;
    }
}

// Makes the contexts from aContext up to the found symbol's position in
// the text; aFirst, when given, is the found symbol's state in the suffix
// of aContext. Returns the longest, or nullptr when memory ran out.
TAbPPMdContext* TAbPPMdModel::CreateSuccessors(bool aSkip, TAbPPMdState* aFirst, TAbPPMdContext* aContext) {
    const std::uint32_t upBranch = FFoundState->Successor();
    TAbPPMdState* pending[kMaxOrder + 1];
    unsigned numPending = 0;
    if (!aSkip)
        pending[numPending++] = FFoundState;

    TAbPPMdContext* c = aContext;
    while (c->Suffix != 0) {
        c = Suffix(c);
        TAbPPMdState* s;
        if (aFirst) {
            s = aFirst;
            aFirst = nullptr;
        } else if (c->NumStats != 0) {
            s = FindState(c, FFoundState->Symbol);
            if (s->Freq < kMaxFreq - 9) {
                ++s->Freq;
                ++c->SummFreq;
            }
        } else {
            s = c->OneState();
            s->Freq = static_cast<std::uint8_t>(s->Freq + (Suffix(c)->NumStats == 0 && s->Freq < 24));
        }
        if (s->Successor() != upBranch) {
            c = Ctx(s->Successor());
            if (numPending == 0)
                return c;
            break;
        }
        if (numPending == kMaxOrder + 1)
            Damaged();
        pending[numPending++] = s;
    }

    // The new contexts are binary: their symbol is the one that followed
    // in the text, with a frequency estimated from c's.
    TAbPPMdState upState;
    upState.Symbol = *FMemory.Ptr(upBranch);
    upState.SetSuccessor(upBranch + 1);
    const auto flags = static_cast<std::uint8_t>(HighFlag(FFoundState->Symbol, 0x10) + HighFlag(upState.Symbol, 0x08));
    if (c->NumStats == 0) {
        upState.Freq = c->OneState()->Freq;
    } else {
        const TAbPPMdState* s = FindState(c, upState.Symbol);
        const std::uint32_t cf = s->Freq - 1u;
        const std::uint32_t s0 = c->SummFreq - c->NumStats - cf;
        if (2 * cf > s0 && s0 == 0)
            Damaged();
        upState.Freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    while (numPending != 0) {
        auto* child = static_cast<TAbPPMdContext*>(FMemory.AllocContext());
        if (!child)
            return nullptr;
        child->NumStats = 0;
        child->Flags = flags;
        *child->OneState() = upState;
        child->Suffix = Ref(c);
        pending[--numPending]->SetSuccessor(Ref(child));
        c = child;
    }
    return c;
}

// The found symbol has no successor: points it (and the states below
// that lack one too) at the text position, and returns the first existing
// successor context found on the way down, made real if needed.
TAbPPMdContext* TAbPPMdModel::ReduceOrder(TAbPPMdState* aFirst, TAbPPMdContext* aContext) {
    const bool frozen = FRestoreMethod > kFreeze;
    TAbPPMdContext* const start = aContext;
    const std::uint32_t upBranch = Ref(FMemory.Text);
    // A frozen model points them all at the context found instead.
    TAbPPMdState* pending[kMaxOrder + 2];
    unsigned numPending = 0;
    pending[numPending++] = FFoundState;
    const auto pointPendingAt = [&](TAbPPMdContext* aTarget) {
        do {
            pending[--numPending]->SetSuccessor(Ref(aTarget));
        } while (numPending != 0);
        FMemory.ResetText(1);
        FOrderFall = 1;
    };

    FFoundState->SetSuccessor(upBranch);
    ++FOrderFall;
    TAbPPMdContext* c = aContext;
    TAbPPMdState* s;
    for (;;) {
        if (aFirst) {
            c = Suffix(c);
            s = aFirst;
            aFirst = nullptr;
        } else {
            if (c->Suffix == 0) {
                if (frozen)
                    pointPendingAt(c);
                return c;
            }
            c = Suffix(c);
            if (c->NumStats != 0) {
                s = FindState(c, FFoundState->Symbol);
                if (s->Freq < kMaxFreq - 9) {
                    s->Freq += 2;
                    c->SummFreq += 2;
                }
            } else {
                s = c->OneState();
                s->Freq = static_cast<std::uint8_t>(s->Freq + (s->Freq < 32));
            }
        }
        if (s->Successor() != 0)
            break;
        if (frozen) {
            if (numPending == kMaxOrder + 2)
                Damaged();
            pending[numPending++] = s;
        }
        s->SetSuccessor(upBranch);
        ++FOrderFall;
    }

    if (frozen) {
        TAbPPMdContext* found = Ctx(s->Successor());
        pointPendingAt(found);
        return found;
    }
    if (s->Successor() <= upBranch) {
        TAbPPMdState* const saved = FFoundState;
        FFoundState = s;
        TAbPPMdContext* successor = CreateSuccessors(false, nullptr, c);
        s->SetSuccessor(successor ? Ref(successor) : 0);
        FFoundState = saved;
    }
    if (FOrderFall == 1 && start == FMaxContext) {
        FFoundState->SetSuccessor(s->Successor());
        --FMemory.Text;
    }
    return s->Successor() != 0 ? Ctx(s->Successor()) : nullptr;
}

// After a symbol was coded: adds it to every context from FMaxContext down
// to the one it was found in, and moves to its successor.
void TAbPPMdModel::UpdateModel() {
    std::uint32_t foundSuccessor = FFoundState->Successor();
    const unsigned foundFreq = FFoundState->Freq;
    const std::uint8_t foundSymbol = FFoundState->Symbol;
    TAbPPMdState* s = nullptr;

    // A rare symbol also gains in the suffix context.
    if (FFoundState->Freq < kMaxFreq / 4 && FMinContext->Suffix != 0) {
        TAbPPMdContext* c = Suffix(FMinContext);
        if (c->NumStats == 0) {
            s = c->OneState();
            if (s->Freq < 32)
                ++s->Freq;
        } else {
            s = Stats(c);
            if (s->Symbol != foundSymbol) {
                s = FindState(c, foundSymbol);
                if (s[0].Freq >= s[-1].Freq) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->Freq < kMaxFreq - 9) {
                s->Freq += 2;
                c->SummFreq += 2;
            }
        }
    }

    TAbPPMdContext* c = FMaxContext;
    if (FOrderFall == 0 && foundSuccessor != 0) {
        TAbPPMdContext* made = CreateSuccessors(true, s, FMinContext);
        if (!made) {
            FFoundState->SetSuccessor(0);
            RestoreModel(c, foundSuccessor);
        } else {
            FFoundState->SetSuccessor(Ref(made));
            FMaxContext = made;
        }
        return;
    }

    *FMemory.Text++ = foundSymbol;
    std::uint32_t successor = Ref(FMemory.Text);
    if (FMemory.Text >= FMemory.UnitsStart) {
        RestoreModel(c, foundSuccessor);
        return;
    }
    if (foundSuccessor == 0) {
        TAbPPMdContext* reduced = ReduceOrder(s, FMinContext);
        if (!reduced) {
            RestoreModel(c, 0);
            return;
        }
        foundSuccessor = Ref(reduced);
    } else if (!IsContext(foundSuccessor)) {
        TAbPPMdContext* made = CreateSuccessors(false, s, FMinContext);
        if (!made) {
            RestoreModel(c, 0);
            return;
        }
        foundSuccessor = Ref(made);
    }

    if (--FOrderFall == 0) {
        successor = foundSuccessor;
        FMemory.Text -= (FMaxContext != FMinContext);
    } else if (FRestoreMethod > kFreeze) {
        successor = foundSuccessor;
        FMemory.ResetText(0);
        FOrderFall = 0;
    }

    const unsigned ns = FMinContext->NumStats;
    const std::uint32_t s0 = FMinContext->SummFreq - ns - foundFreq;
    const std::uint8_t flag = HighFlag(foundSymbol, 0x08);
    for (; c != FMinContext; c = Suffix(c)) {
        const unsigned ns1 = c->NumStats;
        if (ns1 != 0) {
            // A list of an even number of symbols fills its units.
            if (ns1 & 1) {
                void* moved = FMemory.ExpandUnits(Stats(c), (ns1 + 1) >> 1);
                if (!moved) {
                    RestoreModel(c, foundSuccessor);
                    return;
                }
                c->Stats = Ref(moved);
            }
            c->SummFreq = static_cast<std::uint16_t>(c->SummFreq + (3 * ns1 + 1 < ns));
        } else {
            auto* list = static_cast<TAbPPMdState*>(FMemory.AllocUnits(0));
            if (!list) {
                RestoreModel(c, foundSuccessor);
                return;
            }
            *list = *c->OneState();
            c->Stats = Ref(list);
            list->Freq = list->Freq < kMaxFreq / 4 - 1 ? static_cast<std::uint8_t>(list->Freq << 1) : kMaxFreq - 4;
            c->SummFreq = static_cast<std::uint16_t>(list->Freq + FInitEsc + (ns > 2));
        }
        std::uint32_t cf = 2 * foundFreq * (c->SummFreq + 6u);
        const std::uint32_t sf = s0 + c->SummFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->SummFreq += 4;
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->SummFreq = static_cast<std::uint16_t>(c->SummFreq + cf);
        }
        TAbPPMdState* added = Stats(c) + ns1 + 1;
        added->SetSuccessor(successor);
        added->Symbol = foundSymbol;
        added->Freq = static_cast<std::uint8_t>(cf);
        c->Flags |= flag;
        c->NumStats = static_cast<std::uint8_t>(ns1 + 1);
    }
    FMaxContext = FMinContext = Ctx(foundSuccessor);
}

// Halves the frequencies of the current context (the found symbol moved
// to the front first), dropping symbols that reach 0.
void TAbPPMdModel::Rescale() {
    TAbPPMdState* const stats = Stats(FMinContext);
    TAbPPMdState* s = FFoundState;
    {
        const TAbPPMdState found = *s;
        for (; s != stats; --s)
            s[0] = s[-1];
        *s = found;
    }
    unsigned escFreq = FMinContext->SummFreq - s->Freq;
    s->Freq += 4;
    const unsigned adder = FOrderFall != 0 || FRestoreMethod > kFreeze;
    s->Freq = static_cast<std::uint8_t>((s->Freq + adder) >> 1);
    unsigned sumFreq = s->Freq;

    unsigned i = FMinContext->NumStats;
    do {
        ++s;
        escFreq -= s->Freq;
        s->Freq = static_cast<std::uint8_t>((s->Freq + adder) >> 1);
        sumFreq += s->Freq;
        if (s[0].Freq > s[-1].Freq) {
            // Keep the list sorted by frequency.
            TAbPPMdState* at = s;
            const TAbPPMdState moved = *at;
            do
                at[0] = at[-1];
            while (--at != stats && moved.Freq > at[-1].Freq);
            *at = moved;
        }
    } while (--i);

    if (s->Freq == 0) {
        const unsigned numStats = FMinContext->NumStats;
        do
            ++i;
        while ((--s)->Freq == 0);
        escFreq += i;
        FMinContext->NumStats = static_cast<std::uint8_t>(FMinContext->NumStats - i);
        if (FMinContext->NumStats == 0) {
            TAbPPMdState only = *stats;
            if (escFreq == 0)
                Damaged();
            only.Freq = static_cast<std::uint8_t>(std::min<unsigned>((2 * only.Freq + escFreq - 1) / escFreq, kMaxFreq / 3));
            FMemory.InsertNode(stats, FMemory.IndexOf((numStats + 2) >> 1));
            FMinContext->Flags = static_cast<std::uint8_t>((FMinContext->Flags & 0x10) + HighFlag(only.Symbol, 0x08));
            *(FFoundState = FMinContext->OneState()) = only;
            return;
        }
        const unsigned oldUnits = (numStats + 2) >> 1;
        const unsigned newUnits = (FMinContext->NumStats + 2u) >> 1;
        if (oldUnits != newUnits)
            FMinContext->Stats = Ref(FMemory.ShrinkUnits(stats, oldUnits, newUnits));
        unsigned flags = FMinContext->Flags & ~0x08u;
        s = Stats(FMinContext);
        for (unsigned k = 0; k <= FMinContext->NumStats; ++k)
            flags |= HighFlag(s[k].Symbol, 0x08);
        FMinContext->Flags = static_cast<std::uint8_t>(flags);
    }
    FMinContext->SummFreq = static_cast<std::uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    FMinContext->Flags |= 0x04;
    FFoundState = Stats(FMinContext);
}

TAbPPMdSee* TAbPPMdModel::MakeEscFreq(unsigned aNumMasked, std::uint32_t& aEscFreq) {
    const unsigned numStats = FMinContext->NumStats;
    if (numStats == 0xFF) {
        aEscFreq = 1;
        return &FDummySee;
    }
    TAbPPMdSee* see = FSee[FNS2Indx[numStats + 2] - 3] + (FMinContext->SummFreq > 11 * (numStats + 1)) +
                      2 * (2 * numStats < Suffix(FMinContext)->NumStats + aNumMasked) + FMinContext->Flags;
    const unsigned r = see->Summ >> see->Shift;
    see->Summ = static_cast<std::uint16_t>(see->Summ - r);
    aEscFreq = r + (r == 0);
    return see;
}

void TAbPPMdModel::NextContext() {
    TAbPPMdContext* c = Ctx(FFoundState->Successor());
    if (FOrderFall == 0 && reinterpret_cast<std::uint8_t*>(c) >= FMemory.UnitsStart) {
        FMinContext = FMaxContext = c;
    } else {
        UpdateModel();
        FMinContext = FMaxContext;
    }
}

// A symbol other than the first of its context was found.
void TAbPPMdModel::Update1() {
    TAbPPMdState* s = FFoundState;
    s->Freq += 4;
    FMinContext->SummFreq += 4;
    if (s[0].Freq > s[-1].Freq) {
        std::swap(s[0], s[-1]);
        FFoundState = --s;
        if (s->Freq > kMaxFreq)
            Rescale();
    }
    NextContext();
}

// The first (most frequent) symbol of its context was found.
void TAbPPMdModel::Update1_0() {
    FPrevSuccess = 2u * FFoundState->Freq >= FMinContext->SummFreq;
    FRunLength += FPrevSuccess;
    FMinContext->SummFreq += 4;
    if ((FFoundState->Freq += 4) > kMaxFreq)
        Rescale();
    NextContext();
}

void TAbPPMdModel::UpdateBin() {
    FFoundState->Freq = static_cast<std::uint8_t>(FFoundState->Freq + (FFoundState->Freq < 196));
    FPrevSuccess = 1;
    ++FRunLength;
    NextContext();
}

// A symbol was found after escapes.
void TAbPPMdModel::Update2() {
    FMinContext->SummFreq += 4;
    if ((FFoundState->Freq += 4) > kMaxFreq)
        Rescale();
    FRunLength = FInitRL;
    UpdateModel();
    FMinContext = FMaxContext;
}

// The probability of the binary context's symbol, chosen by its
// frequency, the suffix's size, the last outcome, the flags and whether a
// run of successes is on.
std::uint16_t& TAbPPMdModel::BinSumm() {
    const TAbPPMdState* s = FMinContext->OneState();
    return FBinSumm[FNS2Indx[s->Freq - 1]][FNS2BSIndx[Suffix(FMinContext)->NumStats] + FPrevSuccess + FMinContext->Flags +
                                          ((FRunLength >> 26) & 0x20)];
}

int TAbPPMdModel::DecodeSymbol(TAbPPMdRangeDecoder& aDecoder) {
    // Symbols excluded by the longer contexts: 0x00 masked, 0xFF not.
    std::uint8_t mask[256];
    if (FMinContext->NumStats != 0) {
        TAbPPMdState* s = Stats(FMinContext);
        const std::uint32_t count = aDecoder.GetThreshold(FMinContext->SummFreq);
        std::uint32_t hiCnt = s->Freq;
        if (count < hiCnt) {
            aDecoder.Decode(0, s->Freq);
            FFoundState = s;
            const std::uint8_t symbol = s->Symbol;
            Update1_0();
            return symbol;
        }
        FPrevSuccess = 0;
        unsigned i = FMinContext->NumStats;
        do {
            if ((hiCnt += (++s)->Freq) > count) {
                aDecoder.Decode(hiCnt - s->Freq, s->Freq);
                FFoundState = s;
                const std::uint8_t symbol = s->Symbol;
                Update1();
                return symbol;
            }
        } while (--i);
        if (count >= FMinContext->SummFreq)
            return -2;
        aDecoder.Decode(hiCnt, FMinContext->SummFreq - hiCnt);
        std::memset(mask, 0xFF, sizeof mask);
        for (const TAbPPMdState* m = Stats(FMinContext); m <= s; ++m)
            mask[m->Symbol] = 0;
    } else {
        std::uint16_t& prob = BinSumm();
        if (aDecoder.GetBinThreshold() < prob) {
            aDecoder.Decode(0, prob);
            prob = static_cast<std::uint16_t>(prob + (1 << kIntBits) - MeanOf(prob));
            FFoundState = FMinContext->OneState();
            const std::uint8_t symbol = FFoundState->Symbol;
            UpdateBin();
            return symbol;
        }
        aDecoder.Decode(prob, kBinScale - prob);
        prob = static_cast<std::uint16_t>(prob - MeanOf(prob));
        FInitEsc = kExpEscape[prob >> 10];
        std::memset(mask, 0xFF, sizeof mask);
        mask[FMinContext->OneState()->Symbol] = 0;
        FPrevSuccess = 0;
    }

    for (;;) {
        const unsigned numMasked = FMinContext->NumStats;
        do {
            ++FOrderFall;
            if (FMinContext->Suffix == 0)
                return -1;
            FMinContext = Suffix(FMinContext);
        } while (FMinContext->NumStats == numMasked);

        // The symbols not excluded yet, in order, and their total.
        TAbPPMdState* candidates[256];
        const unsigned wanted = FMinContext->NumStats - numMasked;
        unsigned found = 0;
        std::uint32_t hiCnt = 0;
        TAbPPMdState* s = Stats(FMinContext);
        for (const TAbPPMdState* end = s + FMinContext->NumStats + 1; found != wanted; ++s) {
            if (s == end)
                Damaged();
            const unsigned keep = mask[s->Symbol];
            hiCnt += s->Freq & keep;
            candidates[found] = s;
            found += keep & 1;
        }

        std::uint32_t freqSum;
        TAbPPMdSee* see = MakeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        const std::uint32_t count = aDecoder.GetThreshold(freqSum);
        if (count < hiCnt) {
            TAbPPMdState** pick = candidates;
            for (hiCnt = 0; (hiCnt += (*pick)->Freq) <= count; ++pick) {
            }
            s = *pick;
            aDecoder.Decode(hiCnt - s->Freq, s->Freq);
            UpdateSee(*see);
            FFoundState = s;
            const std::uint8_t symbol = s->Symbol;
            Update2();
            return symbol;
        }
        if (count >= freqSum)
            return -2;
        aDecoder.Decode(hiCnt, freqSum - hiCnt);
        see->Summ = static_cast<std::uint16_t>(see->Summ + freqSum);
        for (unsigned k = 0; k < found; ++k)
            mask[candidates[k]->Symbol] = 0;
    }
}

}  // namespace codecs
