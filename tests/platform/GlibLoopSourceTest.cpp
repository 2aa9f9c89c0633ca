/*
 * Checks that GlibLoopSource lets GLib's default main context dispatch the current thread's
 * ThreadLoop messages. Each fixture builds a source on ThreadLoop::Current(). Its record callback
 * logs "record N" into events and then runs the per-test onRecord hook, and its error callback
 * collects messages in errors. A no-op sink receives the posts and is destroyed in the destructor.
 * Tests drive the context either by iterating until nothing is ready or by running a GMainLoop
 * that a handler quits, then compare the logged order.
 */
#include "platform/gtk/GlibLoopSource.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

using platform::LoopMessage;
using platform::ThreadLoop;

namespace {

// GLib's default context driving this thread's loop, as under GTK's main loop.
struct GlibLoopSourceTest : ::testing::Test {
    std::vector<std::string> events;
    std::vector<std::string> errors;
    // Set by each test before it posts; when left empty, the record callback only logs.
    std::function<void(LoopMessage&)> onRecord;
    // Declared after events, errors and onRecord, so the lambdas it holds refer to members that
    // members-in-declaration-order initialisation has already built.
    platform::GlibLoopSource source{ThreadLoop::Current(), [this](LoopMessage& m) {
                                        events.push_back("record " + std::to_string(m.msg));
                                        if (onRecord)
                                            onRecord(m);
                                    },
                                    [this](const std::string& e) { errors.push_back(e); }};
    // Posts in the tests target this sink, whose own handler does nothing; every logged entry
    // comes from the source's record callback.
    platform::SinkId sink = ThreadLoop::Current().CreateSink([](LoopMessage&) {});

    ~GlibLoopSourceTest() override { ThreadLoop::Current().DestroySink(sink); }

    void IterateUntilIdle() {
        // FALSE makes each iteration non-blocking, so the loop ends as soon as nothing is pending
        // instead of waiting for new events.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

TEST_F(GlibLoopSourceTest, ANestedIterationInsideAHandlerStillDispatches) {
    onRecord = [&](LoopMessage& m) {
        if (m.msg == 2000) {
            events.push_back("nested start");
            // What a synchronous wait does: pump messages from inside a handler.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            events.push_back("nested end");
        }
    };
    ThreadLoop::Post(sink, 2000);
    ThreadLoop::Post(sink, 2001);
    IterateUntilIdle();
    // 2001 is recorded by the nested iteration before the outer handler resumes, so the source
    // must dispatch while one of its own handlers is still running.
    EXPECT_EQ(events, (std::vector<std::string>{"record 2000", "nested start", "record 2001", "nested end"}));
}

TEST_F(GlibLoopSourceTest, AnExceptionInAHandlerIsReportedAndTheLoopGoesOn) {
    onRecord = [](LoopMessage& m) {
        if (m.msg == 2000)
            throw std::runtime_error("handler failed");
    };
    ThreadLoop::Post(sink, 2000);
    ThreadLoop::Post(sink, 2001);
    IterateUntilIdle();
    EXPECT_EQ(errors, (std::vector<std::string>{"handler failed"}));
    // 2001 is still delivered after 2000's handler threw, and the exception text reaches errors
    // exactly once.
    EXPECT_EQ(events, (std::vector<std::string>{"record 2000", "record 2001"}));
}

TEST_F(GlibLoopSourceTest, APostFromAnotherThreadWakesTheGlibLoop) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    onRecord = [&](LoopMessage&) { g_main_loop_quit(loop); };
    // The 20 ms delay lets the main thread block inside g_main_loop_run before the post arrives,
    // so only a wakeup from the other thread can end the run.
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ThreadLoop::Post(sink, 2002);
    });
    g_main_loop_run(loop);  // would hang if the post did not wake GLib
    poster.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(events, (std::vector<std::string>{"record 2002"}));
}

TEST_F(GlibLoopSourceTest, TimersTickUnderTheGlibLoop) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int ticks = 0;
    onRecord = [&](LoopMessage& m) {
        // Quitting only at the second timer message shows the timer repeats rather than firing
        // once.
        if (m.msg == platform::kTimerMessage && ++ticks == 2)
            g_main_loop_quit(loop);
    };
    ThreadLoop::Current().SetTimer(sink, 1, 10);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(ticks, 2);
}

}  // namespace
