#include "sockets/TRuvClockPool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "sockets/TRuvClock.h"

namespace {

// Never destroyed: timers may give their place back during program end.
std::mutex& PoolLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Created on first use, freed when it has no clock left; under PoolLock.
TRuvClockPool* pool = nullptr;
bool programEndRegistered = false;

}  // namespace

TRuvClock* TRuvClockPool::Acquire() {
    std::lock_guard lock(PoolLock());
    if (!pool)
        pool = new TRuvClockPool;
    if (!programEndRegistered)
        programEndRegistered = std::atexit(AtProgramEnd) == 0;
    for (TRecord& record : pool->FClockList) {
        if (record.Timers < FMaxTimerPerClock) {
            ++record.Timers;
            return record.Clock.get();
        }
    }
    pool->FClockList.push_back(TRecord{std::make_unique<TRuvClock>(), 1});
    return pool->FClockList.back().Clock.get();
}

void TRuvClockPool::Release(TRuvClock* AClock) {
    std::lock_guard lock(PoolLock());
    if (!pool)
        return;
    auto& list = pool->FClockList;
    const auto it = std::find_if(list.begin(), list.end(), [AClock](const TRecord& r) { return r.Clock.get() == AClock; });
    if (it == list.end())
        return;
    // A clock that keeps its thread alive keeps its last place too, so that
    // it is never freed.
    if (!(AClock->KeepThreadAlive() && it->Timers == 1))
        --it->Timers;
    if (it->Timers > 0)
        return;
    list.erase(it);
    if (list.empty()) {
        delete pool;
        pool = nullptr;
    }
}

std::size_t TRuvClockPool::ClockCount() {
    std::lock_guard lock(PoolLock());
    return pool ? pool->FClockList.size() : 0;
}

// The threads end here; the clocks themselves stay, for the timers of
// objects that are destroyed after this point.
void TRuvClockPool::AtProgramEnd() {
    std::lock_guard lock(PoolLock());
    if (!pool)
        return;
    for (TRecord& record : pool->FClockList)
        record.Clock->Shutdown();
}
