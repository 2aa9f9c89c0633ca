/*
 * Checks TRuvWndControl, the pool of handlers it binds to, and TRuvTimer. Components of one thread
 * share one message sink, and each claims a block of message ids from a handler. Records posted to
 * an id are dispatched to the component that owns it when the thread's queue is processed.
 * TestComponent reserves extra ids and records what reaches them, so tests can post, drain the
 * queue through ProcessAll and inspect the result. Further cases cover release through the loop,
 * quit records, moving to another thread, background exceptions, timer lifetime and the exact
 * error texts.
 */
#include "sockets/TRuvWndControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "Pump.h"
#include "platform/HeadlessApplication.h"
#include "sockets/TRuvTimer.h"

namespace {

// A component that reserves extra ids and records what reaches them.
class TestComponent : public TRuvWndControl {
public:
    explicit TestComponent(int extraIds = 0, bool* released = nullptr) : extra_(extraIds), released_(released) {}
    // DisposeWindow runs here while the derived object still exists. Virtual calls made from the
    // base destructor would reach only the base versions, so the overridden ReleaseMessageIds
    // would not give back the extra ids.
    ~TestComponent() override { DisposeWindow(); }

    std::vector<std::uint32_t> ids;
    std::vector<TMessage> received;
    std::function<void(TMessage&)> onMessage;
    bool aborted = false;

    void Bind() { Handle(); }
    bool Post(std::size_t index, std::uintptr_t wParam = 0) { return PostToSelf(ids.at(index), wParam); }
    std::uint32_t ReleaseId() const { return FMsgRelease; }

protected:
    int MessageIdCount() override { return TRuvWndControl::MessageIdCount() + extra_; }
    // The base ids are claimed first, then one id per extra slot from the same handler; ids keeps
    // them in claim order, so Post(index) picks one.
    void ClaimMessageIds() override {
        TRuvWndControl::ClaimMessageIds();
        for (int i = 0; i < extra_; ++i)
            ids.push_back(FWndHandler->AllocateMsgHandler(this));
    }
    // Extra ids are given back before the base ones, and the list is cleared so a second release
    // finds nothing to return.
    void ReleaseMessageIds() override {
        for (auto& id : ids)
            FWndHandler->UnregisterMessage(id);
        ids.clear();
        TRuvWndControl::ReleaseMessageIds();
    }
    // Ids this component did not claim go to the base handling; only its own extra ids are
    // recorded and passed to onMessage.
    void HandleWindowMessage(TMessage& m) override {
        if (std::find(ids.begin(), ids.end(), m.Msg) == ids.end())
            return TRuvWndControl::HandleWindowMessage(m);
        received.push_back(m);
        if (onMessage)
            onMessage(m);
    }
    void HandleReleaseMessage(TMessage& m) override {
        if (released_)
            *released_ = true;
        TRuvWndControl::HandleReleaseMessage(m);
    }
    void AbortOnBgException() override { aborted = true; }

private:
    int extra_;
    bool* released_;
};

// A throwaway component on this thread drains the shared queue, and each record is dispatched to
// whichever component owns its id.
void ProcessAll() {
    TestComponent pump;
    pump.ProcessMessages();
}

// Two components on one thread get the same sink and handler but different extra ids. A component
// on another thread gets its own sink, and its handler numbers ids the same way.
TEST(TRuvWndHandlerPool, ComponentsOfOneThreadShareASinkAndAnotherThreadGetsItsOwn) {
    TestComponent a(1), b(1);
    a.Bind();
    b.Bind();
    EXPECT_EQ(a.Handle(), b.Handle());
    EXPECT_EQ(a.WndHandler(), b.WndHandler());
    EXPECT_EQ(a.ReleaseId(), 1025u);
    EXPECT_NE(a.ids[0], b.ids[0]);

    platform::SinkId otherSink = 0;
    std::uint32_t otherFirstId = 0;
    std::thread([&] {
        TestComponent c;
        c.Bind();
        otherSink = c.Handle();
        otherFirstId = c.ReleaseId();
    }).join();
    EXPECT_NE(otherSink, a.Handle());
    EXPECT_EQ(otherFirstId, 1025u) << "ids start at 1025 on every handler";
}

// Each component needs eight ids, seven extra plus the base one. Twelve of them use 96 of the
// handler's ids and leave 4, too few for the thirteenth, which therefore gets a second handler.
TEST(TRuvWndHandlerPool, ThirteenComponentsOfEightIdsUseTwoHandlers) {
    std::vector<std::unique_ptr<TestComponent>> sockets;
    for (int i = 0; i < 13; ++i) {
        sockets.push_back(std::make_unique<TestComponent>(7));
        sockets.back()->Bind();
    }
    TRuvWndHandler* first = sockets[0]->WndHandler();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(sockets[i]->WndHandler(), first) << i;
    EXPECT_NE(sockets[12]->WndHandler(), first);
    EXPECT_EQ(first->MsgLeft(), 4);
}

// Giving back the last id of a sink destroys it, so the live count returns to its earlier value
// and the next binding gets a different sink.
TEST(TRuvWndHandlerPool, TheLastIdDestroysTheSinkAndTheNextBindingCreatesANewOne) {
    const int before = TRuvWndHandler::LiveSinkCount();
    platform::SinkId old;
    {
        TestComponent a;
        a.Bind();
        old = a.Handle();
        EXPECT_EQ(TRuvWndHandler::LiveSinkCount(), before + 1);
    }
    EXPECT_EQ(TRuvWndHandler::LiveSinkCount(), before);
    TestComponent b;
    b.Bind();
    EXPECT_NE(b.Handle(), old);
}

// Records arrive in the order they were posted, not in id order, and keep their parameter.
TEST(TRuvWndControl, RecordsPostedToSelfArriveInOrderWithTheirParameters) {
    TestComponent c(2);
    c.Bind();
    c.Post(1, 7);
    c.Post(0, 8);
    ProcessAll();
    ASSERT_EQ(c.received.size(), 2u);
    EXPECT_EQ(c.received[0].Msg, c.ids[1]);
    EXPECT_EQ(c.received[0].WParam, 7u);
    EXPECT_EQ(c.received[1].Msg, c.ids[0]);
}

// The queued release is discarded when the component unbinds, so the flag stays false and the test
// must delete the component itself.
TEST(TRuvWndControl, AReleaseQueuedBeforeUnbindingIsNeverDelivered) {
    bool released = false;
    auto* c = new TestComponent(0, &released);
    c->Release();
    c->ThreadDetach();
    ProcessAll();
    EXPECT_FALSE(released);
    delete c;
}

// Release only queues the freeing; the component is destroyed when the loop handles that record.
TEST(TRuvWndControl, ReleaseFreesTheComponentFromTheLoop) {
    bool released = false;
    auto* c = new TestComponent(0, &released);
    c->Release();
    EXPECT_FALSE(released) << "freed inside Release";
    ProcessAll();
    EXPECT_TRUE(released);  // and the sanitizer build sees that it was really freed
}

// The post from the other thread returns true, and its handler runs later, during ProcessAll on
// the thread that bound the component.
TEST(TRuvWndControl, APostFromAnotherThreadRunsOnTheOwnerThread) {
    TestComponent c(1);
    c.Bind();
    std::thread::id ranOn;
    c.onMessage = [&](TMessage&) { ranOn = std::this_thread::get_id(); };
    std::thread([&] { EXPECT_TRUE(c.Post(0)); }).join();
    ProcessAll();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The component is never bound. ProcessMessage returns true when it took a record and false when
// the queue is empty; the quit record is consumed by setting Terminated.
TEST(TRuvWndControl, AQuitRecordSetsTerminatedWithoutBeingDispatched) {
    TestComponent c;
    EXPECT_TRUE(c.PostQuitMessage());
    EXPECT_FALSE(c.Terminated());
    EXPECT_TRUE(c.ProcessMessage());
    EXPECT_TRUE(c.Terminated());
    EXPECT_FALSE(c.ProcessMessage());
}

// The handler posts the quit record, which ends MessageLoop after exactly one dispatched record.
TEST(TRuvWndControl, MessageLoopRunsUntilTheQuitRecord) {
    TestComponent c(1);
    c.Bind();
    c.Post(0);
    c.onMessage = [&](TMessage&) { c.PostQuitMessage(); };
    c.MessageLoop();
    EXPECT_EQ(c.received.size(), 1u);
    EXPECT_TRUE(c.Terminated());
}

// After detaching, ThreadID reads 0. The other thread attaches, works with the component and
// detaches again before it ends, so this thread can attach it back before the destructor runs
// here.
TEST(TRuvWndControl, ThreadDetachAndAttachMoveAComponentToAnotherThread) {
    TestComponent c(1);
    c.Bind();
    const auto firstThread = c.ThreadID();
    c.ThreadDetach();
    EXPECT_EQ(c.ThreadID(), 0u);
    std::thread([&] {
        c.ThreadAttach();
        EXPECT_NE(c.ThreadID(), firstThread);
        c.Post(0);
        c.ProcessMessages();
        EXPECT_EQ(c.received.size(), 1u);
        c.ThreadDetach();
    }).join();
    c.ThreadAttach();
}

// Background exceptions: what is reported and what is aborted.
struct BgExceptionCase {
    const char* name;
    bool throwAbort;
    bool hasHandler;
    bool handlerLetsClose;
    bool expectReported;  // on the application's error display
    bool expectAborted;
    bool expectHandlerCalled;
};

class BackgroundException : public ::testing::TestWithParam<BgExceptionCase> {};

TEST_P(BackgroundException, IsContained) {
    const auto& p = GetParam();
    std::ostringstream out, err;
    // The headless application writes its error display to err, which the test inspects for the
    // exception text.
    platform::HeadlessApplication app(out, err);
    TestComponent c(1);
    c.Bind();
    bool abortProcCalled = false;
    // The abort procedure must run exactly when AbortOnBgException does, as the two checks below
    // compare.
    c.ExceptAbortProc = [&] { abortProcCalled = true; };
    bool handlerCalled = false;
    // A handler that runs sees the component as sender and the thrown text. Its canClose answer
    // decides whether the component aborts.
    if (p.hasHandler)
        c.SetOnBgExceptionProperty([&](void* sender, const std::exception& e, bool& canClose) {
            handlerCalled = true;
            EXPECT_EQ(sender, &c);
            EXPECT_STREQ(e.what(), "handler failed");
            canClose = p.handlerLetsClose;
        });
    c.onMessage = [&](TMessage&) {
        if (p.throwAbort)
            throw platform::EAbort("handler failed");
        throw std::runtime_error("handler failed");
    };
    c.Post(0);
    ProcessAll();
    EXPECT_EQ(err.str().find("handler failed") != std::string::npos, p.expectReported) << err.str();
    EXPECT_EQ(c.aborted, p.expectAborted);
    EXPECT_EQ(abortProcCalled, p.expectAborted);
    EXPECT_EQ(handlerCalled, p.expectHandlerCalled);
}

// An ordinary exception without a handler is reported and aborts. A handler suppresses the report
// and decides on the abort. An EAbort is silent and never reaches the handler.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackgroundException,
    ::testing::Values(
        BgExceptionCase{"NoHandler", false, false, false, true, true, false},
        BgExceptionCase{"HandlerLetsClose", false, true, true, false, true, true},
        BgExceptionCase{"HandlerKeepsOpen", false, true, false, false, false, true},
        BgExceptionCase{"AbortIsSilent", true, false, false, false, false, false},
        BgExceptionCase{"AbortIsSilentWithHandler", true, true, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The timer's ticks come through its owner's sink, with the timer as sender. The third tick posts
// quit, which ends MessageLoop.
TEST(TRuvTimer, TicksThroughItsOwnersSink) {
    TestComponent owner;
    owner.Bind();
    TRuvTimer timer(&owner);
    int ticks = 0;
    timer.SetInterval(10);
    timer.SetOnTimer([&](void* sender) {
        EXPECT_EQ(sender, &timer);
        if (++ticks == 3)
            owner.PostQuitMessage();
    });
    owner.MessageLoop();
    EXPECT_EQ(ticks, 3);
}

TEST(TRuvTimer, ATickForADestroyedTimerCallsNothing) {
    TestComponent owner;
    owner.Bind();
    int ticks = 0;
    std::uintptr_t uid = 0;
    {
        TRuvTimer timer(&owner);
        timer.SetInterval(1);
        timer.SetOnTimer([&](void*) { ++ticks; });
        // The timer's uid is found by searching FromUid, since the test has no other way to get
        // it; after the timer goes, the same uid maps to nothing.
        for (std::uintptr_t i = 1; i < 100000 && !uid; ++i)
            if (TRuvTimer::FromUid(i) == &timer)
                uid = i;
    }
    ASSERT_NE(uid, 0u);
    EXPECT_EQ(TRuvTimer::FromUid(uid), nullptr);
    // A tick that was already on its way when the timer went.
    platform::ThreadLoop::Post(owner.Handle(), platform::kTimerMessage, uid);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ProcessAll();
    EXPECT_EQ(ticks, 0);
}

TEST(TRuvTimer, OnTimerMayDeleteItsTimer) {
    TestComponent owner;
    owner.Bind();
    auto* timer = new TRuvTimer(&owner);
    const std::string label(64, 't');  // held by the handler, read after the delete
    std::string seen;
    timer->SetInterval(1);
    // The handler owns its own copy of label and reads it after deleting the timer that holds the
    // handler, so the handler must stay usable through its own call.
    timer->SetOnTimer([&, label, timer](void*) {
        delete timer;
        seen = label;
    });
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !seen.empty(); }, 3000));
    EXPECT_EQ(seen, label);
}

TEST(TRuvTimer, StopsWhenItsOwnerGoesAway) {
    // Keeps the thread's sink alive after owner is destroyed, so any tick that still arrived would
    // be dispatched and counted.
    TestComponent neighbour;  // keeps the thread's sink alive
    neighbour.Bind();
    auto owner = std::make_unique<TestComponent>();
    owner->Bind();
    TRuvTimer timer(owner.get());
    int ticks = 0;
    timer.SetInterval(1);
    timer.SetOnTimer([&](void*) { ++ticks; });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return ticks > 0; }));
    owner.reset();
    const int before = ticks;
    testsupport::PumpFor(50);
    EXPECT_EQ(ticks, before) << "a timer ticked for a component that is gone";
    // With its owner gone, the timer can no longer be set and throws ERuvTimerException.
    EXPECT_THROW(timer.SetInterval(5), ERuvTimerException);
}

TEST(TRuvTimer, FollowsItsOwnerToAnotherThread) {
    TestComponent neighbour;
    neighbour.Bind();
    TestComponent owner;
    owner.Bind();
    TRuvTimer timer(&owner);
    std::vector<std::thread::id> tickedOn;
    timer.SetInterval(1);
    timer.SetOnTimer([&](void*) { tickedOn.push_back(std::this_thread::get_id()); });
    // While its owner is detached, the timer does not tick on any thread.
    owner.ThreadDetach();
    testsupport::PumpFor(30);
    EXPECT_TRUE(tickedOn.empty()) << "ticked while detached";
    std::thread::id other;
    std::thread([&] {
        other = std::this_thread::get_id();
        owner.ThreadAttach();
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !tickedOn.empty(); }));
        owner.ThreadDetach();
    }).join();
    // The first tick after the move ran on the other thread; attaching again here binds the owner
    // to this thread before the locals are destroyed.
    owner.ThreadAttach();
    ASSERT_FALSE(tickedOn.empty());
    EXPECT_EQ(tickedOn[0], other);
}

// The error texts of the component base, one case each.
struct ErrorCase {
    const char* name;
    std::function<void()> action;
    const char* message;
};

class ComponentErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each action must throw, and the text of what() must match exactly.
TEST_P(ComponentErrors, ReportTheirText) {
    try {
        GetParam().action();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentErrors,
    ::testing::Values(
        ErrorCase{"IdGivenBackTwice",
                  [] {
                      // The id is given back once and then a second time through a saved copy; ids
                      // is cleared so the destructor does not give it back again.
                      TestComponent c(1);
                      c.Bind();
                      std::uint32_t id = c.ids[0];
                      std::uint32_t copy = id;
                      c.WndHandler()->UnregisterMessage(id);
                      c.ids.clear();
                      c.WndHandler()->UnregisterMessage(copy);
                  },
                  "Msg not registered"},
        ErrorCase{"IdOutOfBound",
                  [] {
                      TestComponent c;
                      c.Bind();
                      // Ids run from 1025 for 100 values, so 1025 + 100 is the first value outside
                      // the handler's range.
                      c.WndHandler()->RegisterMessage(1025 + 100, &c);
                  },
                  "Msg value out of bound"},
        ErrorCase{"IdRegisteredTwice",
                  [] {
                      TestComponent c;
                      c.Bind();
                      // The release id is already registered by the base class when it binds.
                      c.WndHandler()->RegisterMessage(c.ReleaseId(), &c);
                  },
                  "Msg already registered"},
        ErrorCase{"NoFreeId",
                  [] {
                      // 99 extra plus the base id take all 100 ids, so one more allocation finds
                      // none free.
                      TestComponent c(99);
                      c.Bind();
                      c.WndHandler()->AllocateMsgHandler(&c);
                  },
                  "No more free message"},
        ErrorCase{"TooManyIdsForOneHandler",
                  [] {
                      // 100 extra plus the base id need 101 ids, more than one handler holds, so
                      // binding fails.
                      TestComponent c(100);
                      c.Bind();
                  },
                  "RUV message IDs out of bounds!"},
        ErrorCase{"CapacityChangedWhileInUse",
                  [] {
                      TestComponent c;
                      c.Bind();
                      // A bound component keeps the pool in use, so its capacity can't change.
                      TRuvWndHandlerPool::Instance().SetWndHandlerMaxMsgIDs(200);
                  },
                  "Maximum number of message IDs per handler can only be set when the pool is empty"},
        ErrorCase{"AttachWhileBound",
                  [] {
                      TestComponent c;
                      c.Bind();
                      c.ThreadAttach();
                  },
                  "Cannot attach when not detached"},
        ErrorCase{"DetachFromAnotherThread",
                  [] {
                      TestComponent c;
                      c.Bind();
                      std::exception_ptr error;
                      // An exception escaping a thread's function would end the program, so it is
                      // caught there and rethrown on the test's thread.
                      std::thread([&] {
                          try {
                              c.ThreadDetach();
                          } catch (...) {
                              error = std::current_exception();
                          }
                      }).join();
                      if (error)
                          std::rethrow_exception(error);
                  },
                  "Cannot detach from another thread"},
        ErrorCase{"TimerWithoutOwner", [] { TRuvTimer t(nullptr); }, "Owner not assigned"},
        ErrorCase{"TimerOnUnboundOwner",
                  [] {
                      TestComponent c;
                      // The owner was never bound, so it has no sink for the timer to use.
                      TRuvTimer t(&c);
                      t.SetInterval(5);
                  },
                  "No window available"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
