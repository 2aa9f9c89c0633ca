// Thread timers: ticks from shared clock threads, run on the owner's thread;
// no tick after its timer or its owner is gone; clock threads end with their
// last timer and are joined.
#include "sockets/TRuvThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Pump.h"
#include "platform/ThreadId.h"
#include "sockets/TRuvClock.h"
#include "sockets/TRuvClockPool.h"
#include "sockets/TRuvClockThread.h"

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace {

struct Ticking {
    std::unique_ptr<TRuvThreadTimer> timer;
    int ticks = 0;
};

std::unique_ptr<TRuvThreadTimer> MakeTimer(TRuvWndControl& owner, std::uint32_t interval, TNotifyEvent onTimer) {
    owner.Handle();  // bound to this thread
    auto timer = std::make_unique<TRuvThreadTimer>(&owner);
    timer->SetEnabled(false);
    timer->SetInterval(interval);
    timer->SetOnTimer(std::move(onTimer));
    timer->SetEnabled(true);
    return timer;
}

TEST(TRuvThreadTimerTest, AThousandTimersShareOneClockThreadAndAllTick) {
    TRuvWndControl owner;
    std::vector<Ticking> timers(TRuvClockPool::FMaxTimerPerClock);
    const std::uint32_t ownerThread = platform::CurrentThreadId();
    bool onOwnerThread = true;
    for (Ticking& t : timers) {
        t.timer = MakeTimer(owner, 100, [&t, &onOwnerThread, ownerThread](void*) {
            ++t.ticks;
            onOwnerThread = onOwnerThread && platform::CurrentThreadId() == ownerThread;
        });
    }
    EXPECT_EQ(TRuvClockPool::ClockCount(), 1u);
    EXPECT_EQ(TRuvClockThread::LiveCount(), 1);
    const auto allTicked = [&](int n) {
        for (const Ticking& t : timers)
            if (t.ticks < n)
                return false;
        return true;
    };
    ASSERT_TRUE(PumpUntil([&] { return allTicked(3); }, 30000));
    EXPECT_TRUE(onOwnerThread);

    // One more timer needs a second clock.
    Ticking extra;
    extra.timer = MakeTimer(owner, 100, [&](void*) { ++extra.ticks; });
    EXPECT_EQ(TRuvClockPool::ClockCount(), 2u);
    EXPECT_NE(extra.timer->Clock(), timers[0].timer->Clock());
    ASSERT_TRUE(PumpUntil([&] { return extra.ticks > 0; }));

    timers.clear();
    extra.timer.reset();
    EXPECT_EQ(TRuvClockPool::ClockCount(), 0u);
    EXPECT_EQ(TRuvClockThread::LiveCount(), 0);
}

// A tick handler that deletes its own timer, one that deletes another
// timer whose tick may already be queued, and one that disables itself.
TEST(TRuvThreadTimerTest, TimersRemovedFromInsideATickNeverTickAgain) {
    TRuvWndControl owner;
    int selfDeleting = 0, victim = 0, disabling = 0;
    std::unique_ptr<TRuvThreadTimer> a, b, c;
    a = MakeTimer(owner, 100, [&](void*) {
        ++selfDeleting;
        a.reset();
    });
    b = MakeTimer(owner, 100, [&](void*) { ++victim; });
    c = MakeTimer(owner, 100, [&](void*) {
        ++disabling;
        c->SetEnabled(false);
        b.reset();
    });
    ASSERT_TRUE(PumpUntil([&] { return selfDeleting == 1 && disabling == 1; }));
    const int victimTicks = victim;
    PumpFor(500);
    EXPECT_EQ(selfDeleting, 1);
    EXPECT_EQ(disabling, 1);
    EXPECT_EQ(victim, victimTicks);
    EXPECT_EQ(a, nullptr);
}

// The clock posts the tick while the owner's thread is busy; then the
// timer, or its owner first, goes away before the queue is looked at.
TEST(TRuvThreadTimerTest, NoTickRunsAfterTheTimerOrItsOwnerIsDestroyedWhileOneIsQueued) {
    for (bool ownerFirst : {false, true}) {
        SCOPED_TRACE(ownerFirst ? "owner first" : "timer first");
        int ticks = 0;
        auto owner = std::make_unique<TRuvWndControl>();
        auto timer = MakeTimer(*owner, 100, [&](void*) { ++ticks; });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a tick is queued now
        if (ownerFirst) {
            owner.reset();
            PumpFor(300);
            EXPECT_EQ(ticks, 0);
            EXPECT_EQ(timer->RuvWndControl(), nullptr);
            timer.reset();
        } else {
            timer.reset();
            owner.reset();
        }
        PumpFor(300);
        EXPECT_EQ(ticks, 0);
    }
    EXPECT_EQ(TRuvClockThread::LiveCount(), 0);
}

TEST(TRuvThreadTimerTest, TheClockThreadEndsWithTheLastTimerUnlessKeptAlive) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        TRuvWndControl owner;
        int ticks = 0;
        auto first = MakeTimer(owner, 100, [&](void*) { ++ticks; });
        auto second = MakeTimer(owner, 100, [&](void*) { ++ticks; });
        EXPECT_EQ(first->Clock(), second->Clock());
        first->SetKeepThreadAlive(keep);
        EXPECT_EQ(second->KeepThreadAlive(), keep);
        ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
        TRuvClock* clock = first->Clock();
        first->SetEnabled(false);
        second->SetEnabled(false);
        EXPECT_EQ(clock->ThreadRunning(), keep);
        EXPECT_EQ(TRuvClockThread::LiveCount(), keep ? 1 : 0);
        // A sleeping thread wakes for the next timer.
        second->SetEnabled(true);
        ticks = 0;
        ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }));
        first.reset();
        second.reset();
        // A clock that keeps its thread stays, asleep, until program end.
        EXPECT_EQ(TRuvClockPool::ClockCount(), keep ? 1u : 0u);
        EXPECT_EQ(TRuvClockThread::LiveCount(), keep ? 1 : 0);
        if (keep)
            clock->SetKeepThreadAlive(false);
        EXPECT_EQ(TRuvClockThread::LiveCount(), 0);
    }
}

// At most one tick in flight: an owner that does not look at its queue for
// a while gets one tick afterwards, not a burst.
TEST(TRuvThreadTimerTest, ABusyOwnerGetsOneTickNotABurst) {
    TRuvWndControl owner;
    int ticks = 0;
    auto timer = MakeTimer(owner, 100, [&](void*) { ++ticks; });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    platform::LoopMessage m;
    while (loop.PeekMessage(m))
        loop.DispatchMessage(m);
    EXPECT_EQ(ticks, 1);
}

// Timers owned by components of other threads tick on those threads, while
// all of them share the clocks.
TEST(TRuvThreadTimerTest, TimersOfSeveralThreadsTickOnTheirOwnThreads) {
    std::atomic<int> wrongThread{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            TRuvWndControl owner;
            const std::uint32_t me = platform::CurrentThreadId();
            std::vector<Ticking> timers(50);
            for (Ticking& t : timers)
                t.timer = MakeTimer(owner, 100, [&t, &wrongThread, me](void*) {
                    ++t.ticks;
                    wrongThread += platform::CurrentThreadId() != me;
                });
            PumpUntil([&] {
                for (const Ticking& t : timers)
                    if (t.ticks < 3)
                        return false;
                return true;
            });
            // Half go away inside their own ticks, the rest at the end.
            for (std::size_t k = 0; k < timers.size(); k += 2)
                timers[k].timer->SetOnTimer([&timers, k](void*) { timers[k].timer.reset(); });
            PumpFor(400);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrongThread, 0);
    EXPECT_EQ(TRuvClockThread::LiveCount(), 0);
}

}  // namespace
