/*
 * Exercises the per-thread message loop. A sink made with CreateSink gets the records posted to
 * its id when DispatchMessage runs. PeekMessage and GetMessage take records from the calling
 * thread's queue, and timers set on a sink come out as kTimerMessage records carrying the timer
 * id. The tests cover ordering, filtered removal, waking from another thread, quitting, purging on
 * sink destruction, and timer coalescing and fairness. The loop belongs to the thread, not the
 * test, so every test removes the sinks and timers it made.
 */
#include "platform/ThreadLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/TickCount.h"

using platform::LoopMessage;
using platform::ThreadLoop;

namespace {

// A sink that records what it receives.
struct Recorder {
    std::vector<LoopMessage> received;
    platform::SinkId sink;
    // The sink is registered on the loop of the constructing thread, and its handler appends a
    // copy of each dispatched record.
    Recorder() : sink(ThreadLoop::Current().CreateSink([this](LoopMessage& m) { received.push_back(m); })) {}
    // Destroying the sink also drops its queued records and timers, as the purge test below
    // checks.
    ~Recorder() { ThreadLoop::Current().DestroySink(sink); }
};

// Dispatches everything that is pending now.
void Drain() {
    LoopMessage m;
    // With default arguments, PeekMessage removes the record it returns, so this loop empties
    // everything that is pending.
    while (ThreadLoop::Current().PeekMessage(m))
        ThreadLoop::Current().DispatchMessage(m);
}

TEST(ThreadLoop, DeliversPostedRecordsInOrderToTheirSinks) {
    Recorder a, b;
    // The arguments are sink, message number, wParam and lParam, matching the fields checked
    // below.
    ThreadLoop::Post(a.sink, 2000, 1, -1);
    ThreadLoop::Post(b.sink, 2001, 2, -2);
    ThreadLoop::Post(a.sink, 2002, 3, -3);
    Drain();
    ASSERT_EQ(a.received.size(), 2u);
    EXPECT_EQ(a.received[0].msg, 2000u);
    EXPECT_EQ(a.received[0].wParam, 1u);
    EXPECT_EQ(a.received[0].lParam, -1);
    EXPECT_EQ(a.received[1].msg, 2002u);
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0].wParam, 2u);
}

TEST(ThreadLoop, SinkIdsAreNeverReusedAndPostsToAGoneSinkFail) {
    platform::SinkId old;
    {
        Recorder r;
        old = r.sink;
        EXPECT_TRUE(ThreadLoop::Post(old, 2000));
    }
    Recorder fresh;
    EXPECT_NE(fresh.sink, old);
    // Post returns false for an id that has been destroyed. Because fresh receives nothing, the
    // record queued earlier was dropped, not rerouted to the new sink.
    EXPECT_FALSE(ThreadLoop::Post(old, 2000));
    Drain();
    EXPECT_TRUE(fresh.received.empty()) << "a record queued for the old sink reached the new one";
}

TEST(ThreadLoop, FilteredRemovalTakesOnlyMatchingRecords) {
    Recorder a, b;
    ThreadLoop::Post(a.sink, 2000);
    ThreadLoop::Post(b.sink, 2005);
    ThreadLoop::Post(a.sink, 2010);
    LoopMessage m;
    auto& loop = ThreadLoop::Current();
    // The filter is {sink, first message, last message}. Zeros in the range match any message, and
    // a zero sink matches any sink.
    EXPECT_TRUE(loop.PeekMessage(m, {b.sink, 0, 0}));
    EXPECT_EQ(m.msg, 2005u);
    EXPECT_FALSE(loop.PeekMessage(m, {b.sink, 0, 0}));
    // The range 2010..2010 picks a's later record and leaves 2000 queued.
    EXPECT_TRUE(loop.PeekMessage(m, {a.sink, 2010, 2010}));
    // Passing false peeks without removing the record.
    EXPECT_TRUE(loop.PeekMessage(m, {0, 0, 0}, false));
    EXPECT_EQ(m.msg, 2000u) << "a non-removing peek must leave the record in place";
    EXPECT_TRUE(loop.PeekMessage(m));
    EXPECT_EQ(m.msg, 2000u);
    EXPECT_FALSE(loop.PeekMessage(m));
}

TEST(ThreadLoop, APostFromAnotherThreadRunsOnTheOwnerThread) {
    std::thread::id handledOn;
    auto& loop = ThreadLoop::Current();
    const auto sink = loop.CreateSink([&](LoopMessage&) { handledOn = std::this_thread::get_id(); });
    std::thread poster([sink] {
        // The pause lets the owner thread block in WaitForInput first, so the post itself must
        // wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ThreadLoop::Post(sink, 2000);
    });
    LoopMessage m;
    // WaitForInput returns true when input arrives before the 5000 ms timeout.
    ASSERT_TRUE(loop.WaitForInput(5000)) << "the post did not wake the waiting loop";
    ASSERT_TRUE(loop.GetMessage(m));
    loop.DispatchMessage(m);
    poster.join();
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    loop.DestroySink(sink);
}

TEST(ThreadLoop, EachThreadHasItsOwnLoop) {
    ThreadLoop* mine = &ThreadLoop::Current();
    ThreadLoop* other = nullptr;
    // The thread is joined before `other` is read.
    std::thread([&] { other = &ThreadLoop::Current(); }).join();
    EXPECT_NE(mine, other);
}

TEST(ThreadLoop, QuitRecordEndsGetMessageAfterEarlierRecords) {
    Recorder r;
    auto& loop = ThreadLoop::Current();
    ThreadLoop::Post(r.sink, 2000);
    // The quit record queues behind 2000. GetMessage returns true for ordinary records and false
    // when it hands back kQuitMessage.
    loop.PostQuit();
    LoopMessage m;
    EXPECT_TRUE(loop.GetMessage(m));
    EXPECT_EQ(m.msg, 2000u);
    EXPECT_FALSE(loop.GetMessage(m));
    EXPECT_EQ(m.msg, platform::kQuitMessage);
}

TEST(ThreadLoop, DestroyingASinkPurgesItsQueuedRecordsAndTimers) {
    auto& loop = ThreadLoop::Current();
    auto* r = new Recorder;
    ThreadLoop::Post(r->sink, 2000);
    // Timer 7 has a 1 ms period. After the 5 ms sleep it would be due, so an empty queue shows the
    // timer went away with the sink.
    loop.SetTimer(r->sink, 7, 1);
    delete r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    LoopMessage m;
    EXPECT_FALSE(loop.PeekMessage(m));
}

TEST(ThreadLoop, TimerTicksOnlyWhenNoPostedRecordWaits) {
    Recorder r;
    auto& loop = ThreadLoop::Current();
    ASSERT_TRUE(loop.SetTimer(r.sink, 7, 10));
    // After 20 ms the 10 ms timer is due, yet the record posted afterwards comes out first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ThreadLoop::Post(r.sink, 2000);
    LoopMessage m;
    ASSERT_TRUE(loop.PeekMessage(m));
    EXPECT_EQ(m.msg, 2000u) << "a posted record goes before a due timer";
    ASSERT_TRUE(loop.PeekMessage(m));
    EXPECT_EQ(m.msg, platform::kTimerMessage);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_TRUE(loop.KillTimer(r.sink, 7));
}

TEST(ThreadLoop, ALongHandlerCausesNoBurstOfTicks) {
    Recorder r;
    auto& loop = ThreadLoop::Current();
    ASSERT_TRUE(loop.SetTimer(r.sink, 1, 10));
    // Ten periods elapse without handling. Peeking yields exactly one tick, so missed periods
    // collapse into a single record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ten periods pass unhandled
    LoopMessage m;
    int ticks = 0;
    while (loop.PeekMessage(m))
        ++ticks;
    EXPECT_EQ(ticks, 1);
    loop.KillTimer(r.sink, 1);
}

TEST(ThreadLoop, ATimerThatIsAlwaysDueStarvesNoOther) {
    // Both 1 ms timers are due before every one of the 100 dispatches. Patient getting at least 40
    // shows due timers take turns instead of the lower id always winning.
    Recorder eager, patient;  // eager's sink comes first in every ordering by id
    auto& loop = ThreadLoop::Current();
    ASSERT_TRUE(loop.SetTimer(eager.sink, 1, 1));
    ASSERT_TRUE(loop.SetTimer(patient.sink, 2, 1));
    LoopMessage m;
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // both are due again
        ASSERT_TRUE(loop.PeekMessage(m));
        loop.DispatchMessage(m);
    }
    EXPECT_GE(patient.received.size(), 40u) << "eager " << eager.received.size();
    loop.KillTimer(eager.sink, 1);
    loop.KillTimer(patient.sink, 2);
}

TEST(ThreadLoop, WaitForInputWakesForADueTimerAndTimesOutOtherwise) {
    Recorder r;
    auto& loop = ThreadLoop::Current();
    const auto start = platform::GetTickCount();
    // With nothing queued, the wait times out and returns false. The check allows 25 ms instead of
    // 30 for tick granularity.
    EXPECT_FALSE(loop.WaitForInput(30));
    EXPECT_GE(platform::GetTickCount() - start, 25u);
    loop.SetTimer(r.sink, 1, 20);
    // A timer falling due after 20 ms counts as input and ends the wait early.
    EXPECT_TRUE(loop.WaitForInput(5000));
    loop.KillTimer(r.sink, 1);
}

TEST(ThreadLoop, AHandlerMayDestroyItsOwnSink) {
    auto& loop = ThreadLoop::Current();
    platform::SinkId sink = 0;
    int calls = 0;
    sink = loop.CreateSink([&](LoopMessage&) {
        ++calls;
        // The handler destroys its own sink mid-dispatch. This purges the queued 2001, so calls
        // stays at 1.
        loop.DestroySink(sink);
    });
    ThreadLoop::Post(sink, 2000);
    ThreadLoop::Post(sink, 2001);
    Drain();
    EXPECT_EQ(calls, 1);
}

}  // namespace
