/*
 * Exercises AsyncHostLookup, which resolves names or addresses on worker threads and posts one
 * completion per lookup to the sink that asked for it. In each completion, wParam carries the
 * handle and the high 16 bits of lParam carry the error. The caller then pulls the HostRecord once
 * with TakeResult; Cancel, Redirect and a gone sink each stop delivery to the original sink, and
 * WaitIdle waits for the workers. The fixture sends lookups through a fake resolver that can hold
 * names, throw on them or record which names it was asked. After each test it releases that
 * resolver, waits, dispatches and requires that no handle is still known, so every test must take,
 * cancel or orphan each handle it starts.
 */
#include "platform/AsyncHostLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeHostResolver.h"

using namespace std::chrono_literals;
using platform::AsyncHostLookup;
using platform::HostRecord;
using platform::LoopMessage;
using platform::ThreadLoop;
using testsupport::Ipv4;

namespace {

// Message number of the completions; the redirect test uses kDoneMsg + 1 to tell the redirected
// completion apart.
constexpr std::uint32_t kDoneMsg = 3000;

// A sink that records what it receives.
struct Recorder {
    std::vector<LoopMessage> received;
    platform::SinkId sink;
    // The sink is created on the loop of the constructing thread and destroyed with the Recorder,
    // so a Recorder must live on the thread that pumps it. Destroying one early is how the
    // gone-sink test is set up.
    Recorder() : sink(ThreadLoop::Current().CreateSink([this](LoopMessage& m) { received.push_back(m); })) {}
    ~Recorder() { ThreadLoop::Current().DestroySink(sink); }
};

// Handles every record that is queued now.
void DispatchPending() {
    LoopMessage m;
    // The loop ends only when PeekMessage finds nothing, so this form takes each message off the
    // queue as it is dispatched.
    while (ThreadLoop::Current().PeekMessage(m))
        ThreadLoop::Current().DispatchMessage(m);
}

// Handles records until done holds; false after timeout.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked before each wait of up to 10 ms, so a pump may overrun the timeout
    // by about one wait.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ThreadLoop::Current().WaitForInput(10);
        DispatchPending();
    }
    return true;
}

int ErrorOf(const LoopMessage& m) {
    // The error sits in the high 16 bits: an lParam of 11001 << 16 gives 11001, and 0 means
    // success.
    return static_cast<int>(m.lParam >> 16);
}

std::uintptr_t StartHost(const Recorder& r, const std::string& name) {
    // Starting at -1 proves that StartHostLookup wrote the error rather than leaving it unset.
    int error = -1;
    const std::uintptr_t handle = AsyncHostLookup::StartHostLookup(r.sink, kDoneMsg, name, error);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(error, 0);
    return handle;
}

class AsyncHostLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // host.example answers with one alias and two addresses in a fixed order, which the first
        // test compares exactly.
        HostRecord host;
        host.name = "host.example";
        host.aliases = {"www.example"};
        host.addresses = {Ipv4(10, 0, 0, 1), Ipv4(10, 0, 0, 2)};
        resolver->AddHost("host.example", host);
    }
    void TearDown() override {
        // Held names are released first, otherwise WaitIdle would wait on a blocked worker;
        // dispatching afterwards delivers late completions before the count of known handles is
        // checked.
        resolver->Release();
        ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
        DispatchPending();
        EXPECT_EQ(AsyncHostLookup::KnownCount(), 0u) << "a handle was never released";
    }

    testsupport::ScopedFakeResolver resolver;
};

TEST_F(AsyncHostLookupTest, CompletionReachesTheRequestingSinkWithHandleAndError) {
    Recorder found, missing;
    const auto foundHandle = StartHost(found, "host.example");
    const auto missingHandle = StartHost(missing, "missing.example");
    // Both lookups are pending at once, and each completion must land on its own sink.
    ASSERT_TRUE(PumpUntil([&] { return found.received.size() + missing.received.size() == 2; }));

    ASSERT_EQ(found.received.size(), 1u);
    EXPECT_EQ(found.received[0].msg, kDoneMsg);
    EXPECT_EQ(found.received[0].wParam, foundHandle);
    // Success means the whole lParam is 0, not only its error half.
    EXPECT_EQ(found.received[0].lParam, 0);
    ASSERT_EQ(missing.received.size(), 1u);
    EXPECT_EQ(missing.received[0].wParam, missingHandle);
    // An unknown name gives error 11001, with the low 16 bits left at 0.
    EXPECT_EQ(ErrorOf(missing.received[0]), 11001);
    EXPECT_EQ(missing.received[0].lParam & 0xFFFF, 0) << "the error belongs in the high 16 bits";

    HostRecord record;
    ASSERT_TRUE(AsyncHostLookup::TakeResult(foundHandle, record));
    EXPECT_EQ(record.name, "host.example");
    EXPECT_EQ(record.aliases, std::vector<std::string>{"www.example"});
    EXPECT_EQ(record.addresses, (std::vector<std::uint32_t>{Ipv4(10, 0, 0, 1), Ipv4(10, 0, 0, 2)}));
    // TakeResult removes the record, so a second take of the same handle fails and the handle is
    // then forgotten.
    EXPECT_FALSE(AsyncHostLookup::TakeResult(foundHandle, record)) << "a result is taken once";

    ASSERT_TRUE(AsyncHostLookup::TakeResult(missingHandle, record));
    EXPECT_TRUE(record.addresses.empty());
    EXPECT_FALSE(AsyncHostLookup::Cancel(missingHandle)) << "a taken handle is no longer known";
}

TEST_F(AsyncHostLookupTest, ReverseLookupDeliversNameAndAliases) {
    HostRecord names;
    names.name = "gateway.example";
    names.aliases = {"gw", "router"};
    // Reverse lookups go through the same fake, keyed by the IPv4 address.
    resolver->AddAddress(Ipv4(192, 0, 2, 1), names);
    Recorder r;
    int error = -1;
    const auto handle = AsyncHostLookup::StartAddressLookup(r.sink, kDoneMsg, Ipv4(192, 0, 2, 1), error);
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !r.received.empty(); }));
    EXPECT_EQ(r.received[0].wParam, handle);
    EXPECT_EQ(ErrorOf(r.received[0]), 0);
    HostRecord record;
    ASSERT_TRUE(AsyncHostLookup::TakeResult(handle, record));
    EXPECT_EQ(record.name, "gateway.example");
    EXPECT_EQ(record.aliases, (std::vector<std::string>{"gw", "router"}));
}

TEST_F(AsyncHostLookupTest, HandlesAreNeverReused) {
    Recorder r;
    std::set<std::uintptr_t> seen;
    for (int round = 0; round < 3; ++round) {
        const auto handle = StartHost(r, "host.example");
        // Each round's handle is cancelled before the next start, yet no number is given out
        // again.
        EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " given twice";
        EXPECT_TRUE(AsyncHostLookup::Cancel(handle));
    }
    // 0 is never a handle, and a number 1000 past the largest issued one is unknown too.
    EXPECT_FALSE(AsyncHostLookup::Cancel(0));
    HostRecord record;
    EXPECT_FALSE(AsyncHostLookup::TakeResult(*seen.rbegin() + 1000, record));
}

TEST_F(AsyncHostLookupTest, CancelRemovesACompletionAlreadyQueued) {
    Recorder r;
    const auto handle = StartHost(r, "host.example");
    // WaitIdle returns once the worker has finished, so the completion is already in the queue
    // when Cancel runs; the filtered peek checks this for r's sink.
    ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
    LoopMessage queued;
    ASSERT_TRUE(ThreadLoop::Current().PeekMessage(queued, {r.sink, 0, 0}, false)) << "the completion is not queued";

    // Cancel must pull that queued message out, because DispatchPending then finds nothing for r.
    EXPECT_TRUE(AsyncHostLookup::Cancel(handle));
    DispatchPending();
    EXPECT_TRUE(r.received.empty());
    HostRecord record;
    EXPECT_FALSE(AsyncHostLookup::TakeResult(handle, record));
}

TEST_F(AsyncHostLookupTest, CancelDropsTheResultOfALookupStillRunning) {
    resolver->Hold("host.example");
    Recorder r;
    const auto handle = StartHost(r, "host.example");
    // Waiting until the fake holds one name makes sure the lookup is running, not still queued,
    // when it is cancelled.
    ASSERT_TRUE(resolver->WaitForHeld(1));

    EXPECT_TRUE(AsyncHostLookup::Cancel(handle));
    resolver->Release();
    ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
    DispatchPending();
    EXPECT_TRUE(r.received.empty()) << "a cancelled lookup delivered its completion";
    EXPECT_EQ(AsyncHostLookup::KnownCount(), 0u);
}

TEST_F(AsyncHostLookupTest, ResultForASinkThatIsGoneIsDropped) {
    resolver->Hold("host.example");
    {
        Recorder r;
        // The Recorder and its sink end while the lookup is held, so the completion has nowhere to
        // go.
        StartHost(r, "host.example");
        ASSERT_TRUE(resolver->WaitForHeld(1));
    }
    resolver->Release();
    ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
    // No dispatch happens before this check, so the record must be dropped when the lookup ends,
    // not when a message is handled.
    EXPECT_EQ(AsyncHostLookup::KnownCount(), 0u) << "the result of a gone sink is kept forever";
}

TEST_F(AsyncHostLookupTest, FailingResolverGivesAFailedLookup) {
    // A throwing resolver still yields a completion, with error 11003, and a result that can be
    // taken.
    resolver->ThrowOn("broken.example");
    Recorder r;
    const auto handle = StartHost(r, "broken.example");
    ASSERT_TRUE(PumpUntil([&] { return !r.received.empty(); }));
    EXPECT_EQ(ErrorOf(r.received[0]), 11003);
    HostRecord record;
    EXPECT_TRUE(AsyncHostLookup::TakeResult(handle, record));
}

TEST_F(AsyncHostLookupTest, ResolverReplacedDuringALookupLivesUntilItEnds) {
    auto fake = std::make_shared<testsupport::FakeHostResolver>();
    std::weak_ptr<testsupport::FakeHostResolver> watch = fake;
    fake->Hold("slow.example");
    platform::HostResolver::SetCurrent(fake);
    Recorder r;
    const auto handle = StartHost(r, "slow.example");
    ASSERT_TRUE(fake->WaitForHeld(1));

    // After SetCurrent(nullptr) and the reset, only what the running lookup holds keeps the fake
    // alive; the raw pointer reaches it to release the held name.
    platform::HostResolver::SetCurrent(nullptr);
    auto* raw = fake.get();
    fake.reset();
    ASSERT_FALSE(watch.expired()) << "the running lookup must keep its resolver";
    raw->Release();
    ASSERT_TRUE(PumpUntil([&] { return !r.received.empty(); }));
    // slow.example was held but never added, so it ends as an unknown name, 11001.
    EXPECT_EQ(ErrorOf(r.received[0]), 11001);
    ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
    // Once the workers are idle, the lookup has let go of the fake and the fake is destroyed.
    EXPECT_TRUE(watch.expired());
    HostRecord record;
    EXPECT_TRUE(AsyncHostLookup::TakeResult(handle, record));
}

// Many lookups at once, more than there are workers, half of them cancelled
// while most still wait in the queue: exactly the others complete, each
// once, with its own result, and no cancelled lookup that was still queued
// ever reaches the resolver.
TEST_F(AsyncHostLookupTest, ManyConcurrentLookupsWithHalfCancelled) {
    constexpr int kCount = 40;
    // nameOf(5) is "h5.example"; each name maps to 10.1.0.i and is held, so the workers block
    // inside the resolver.
    auto nameOf = [](int i) { return "h" + std::to_string(i) + ".example"; };
    for (int i = 0; i < kCount; ++i) {
        HostRecord record;
        record.addresses = {Ipv4(10, 1, 0, static_cast<std::uint8_t>(i))};
        resolver->AddHost(nameOf(i), record);
        resolver->Hold(nameOf(i));
    }
    Recorder r;
    std::vector<std::uintptr_t> handles;
    for (int i = 0; i < kCount; ++i)
        handles.push_back(StartHost(r, nameOf(i)));
    // With kMaxWorkers names held, every worker is busy and the rest of the 40 lookups wait in the
    // queue.
    ASSERT_TRUE(resolver->WaitForHeld(AsyncHostLookup::kMaxWorkers));

    // Names asked before the cancel were already running; only these may appear among the
    // cancelled indexes.
    const auto askedBeforeCancel = resolver->Asked();
    // Cancels the 20 even indexes, 0 to 38.
    for (int i = 0; i < kCount; i += 2)
        EXPECT_TRUE(AsyncHostLookup::Cancel(handles[i]));
    resolver->Release();
    ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
    DispatchPending();

    std::map<std::uintptr_t, int> completions;
    for (const LoopMessage& m : r.received)
        ++completions[m.wParam];
    // Exactly the 20 odd lookups complete.
    ASSERT_EQ(completions.size(), static_cast<std::size_t>(kCount / 2));
    for (int i = 1; i < kCount; i += 2) {
        EXPECT_EQ(completions[handles[i]], 1) << nameOf(i);
        HostRecord record;
        ASSERT_TRUE(AsyncHostLookup::TakeResult(handles[i], record)) << nameOf(i);
        EXPECT_EQ(record.addresses, std::vector<std::uint32_t>{Ipv4(10, 1, 0, static_cast<std::uint8_t>(i))});
    }
    for (const std::string& asked : resolver->Asked()) {
        // For "h12.example", substr(1) is "12.example" and stoi stops at the dot, giving 12.
        const int i = std::stoi(asked.substr(1));
        const bool wasRunning =
            std::find(askedBeforeCancel.begin(), askedBeforeCancel.end(), asked) != askedBeforeCancel.end();
        EXPECT_TRUE(i % 2 == 1 || wasRunning) << asked << " was cancelled while queued but still ran";
    }
}

TEST_F(AsyncHostLookupTest, HundredsOfLookupsAtOnceAllComplete) {
    constexpr int kCount = 300;
    auto nameOf = [](int i) { return std::to_string(i) + ".n.example"; };
    for (int i = 0; i < kCount; ++i) {
        HostRecord record;
        // Each address encodes i in its last two bytes: i = 299 gives 10.2.1.43.
        record.addresses = {Ipv4(10, 2, static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256))};
        resolver->AddHost(nameOf(i), record);
    }
    for (int i = 0; i < AsyncHostLookup::kMaxWorkers; ++i)
        resolver->Hold(nameOf(i));  // every worker waits: the queue fills up behind them
    Recorder r;
    std::vector<std::uintptr_t> handles;
    for (int i = 0; i < kCount; ++i)
        handles.push_back(StartHost(r, nameOf(i)));
    resolver->Release();
    // All 300 completions must arrive once the held workers are released, even though the queue
    // held far more lookups than there are workers.
    ASSERT_TRUE(PumpUntil([&] { return r.received.size() == kCount; }));
    for (int i = 0; i < kCount; ++i) {
        HostRecord record;
        ASSERT_TRUE(AsyncHostLookup::TakeResult(handles[i], record)) << i;
        EXPECT_EQ(record.addresses.size(), 1u) << i;
    }
}

TEST_F(AsyncHostLookupTest, ASlowNameHoldsUpNoOtherName) {
    HostRecord slow;
    slow.addresses = {Ipv4(10, 3, 0, 1)};
    resolver->AddHost("slow.example", slow);
    resolver->Hold("slow.example");
    Recorder waiting, quick;
    std::vector<std::uintptr_t> slowHandles;
    // kMaxWorkers + 2 lookups of one held name; if each took a worker, none would be left for
    // host.example.
    for (int i = 0; i < AsyncHostLookup::kMaxWorkers + 2; ++i)
        slowHandles.push_back(StartHost(waiting, "slow.example"));
    const auto quickHandle = StartHost(quick, "host.example");
    // The quick name must finish within 3 s while the slow one is still held.
    ASSERT_TRUE(PumpUntil([&] { return !quick.received.empty(); }, 3s)) << "a slow name held up another";
    EXPECT_TRUE(waiting.received.empty());
    HostRecord record;
    EXPECT_TRUE(AsyncHostLookup::TakeResult(quickHandle, record));

    resolver->Release();
    ASSERT_TRUE(PumpUntil([&] { return waiting.received.size() == slowHandles.size(); }));
    for (auto handle : slowHandles) {
        ASSERT_TRUE(AsyncHostLookup::TakeResult(handle, record));
        EXPECT_EQ(record.addresses, std::vector<std::uint32_t>{Ipv4(10, 3, 0, 1)});
    }
    // The fake was asked for slow.example only once, so the waiting lookups shared one answer, and
    // each still gets its own completion and record.
    const auto asked = resolver->Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "slow.example"), 1)
        << "the same name was asked again while its answer was awaited";
}

// A lookup moved to a sink of another thread, while it runs or after its
// completion was already queued on the old one.
class RedirectedLookup : public AsyncHostLookupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RedirectedLookup, CompletesOnTheNewSinkOnly) {
    // true means the lookup has finished and its completion waits on the old sink; false means it
    // is held in the resolver.
    const bool finishedFirst = GetParam();
    if (!finishedFirst)
        resolver->Hold("host.example");
    Recorder old;
    const auto handle = StartHost(old, "host.example");
    if (finishedFirst) {
        ASSERT_TRUE(AsyncHostLookup::WaitIdle(10s));
        LoopMessage queued;
        ASSERT_TRUE(ThreadLoop::Current().PeekMessage(queued, {old.sink, 0, 0}, false));
    } else {
        ASSERT_TRUE(resolver->WaitForHeld(1));
    }
    // Redirecting to sink 0 first detaches the handle from the old sink; the new sink is then
    // attached from the other thread, whose own loop must deliver the completion.
    ASSERT_TRUE(AsyncHostLookup::Redirect(handle, 0, 0));
    std::vector<LoopMessage> movedTo;
    std::thread other([&] {
        Recorder fresh;
        ASSERT_TRUE(AsyncHostLookup::Redirect(handle, fresh.sink, kDoneMsg + 1));
        // Releasing inside the thread lets a held lookup finish only after the new sink is in
        // place; in the finished case nothing was held.
        resolver->Release();
        ASSERT_TRUE(PumpUntil([&] { return !fresh.received.empty(); }));
        movedTo = fresh.received;
        HostRecord record;
        EXPECT_TRUE(AsyncHostLookup::TakeResult(handle, record));
        EXPECT_EQ(record.name, "host.example");
    });
    other.join();
    ASSERT_EQ(movedTo.size(), 1u);
    EXPECT_EQ(movedTo[0].msg, kDoneMsg + 1);
    EXPECT_EQ(movedTo[0].wParam, handle);
    // Dispatching on this thread afterwards shows that the old sink got nothing, whether queued
    // earlier or arriving late.
    DispatchPending();
    EXPECT_TRUE(old.received.empty()) << "the old sink still got the completion";
}

INSTANTIATE_TEST_SUITE_P(When, RedirectedLookup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AfterItFinished" : "WhileItRuns"; });

// Outside the fixture no fake is set up, and the answer for localhost must include 127.0.0.1.
TEST(AsyncHostLookupSystem, LocalhostThroughTheSystemResolver) {
    Recorder r;
    const auto handle = StartHost(r, "localhost");
    ASSERT_TRUE(PumpUntil([&] { return !r.received.empty(); }));
    EXPECT_EQ(ErrorOf(r.received[0]), 0);
    HostRecord record;
    ASSERT_TRUE(AsyncHostLookup::TakeResult(handle, record));
    EXPECT_NE(std::find(record.addresses.begin(), record.addresses.end(), Ipv4(127, 0, 0, 1)), record.addresses.end());
}

}  // namespace
