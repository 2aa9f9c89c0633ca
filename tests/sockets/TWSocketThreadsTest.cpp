// Data queued on a socket from other threads while its owner drains it.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeHostResolver.h"
#include "LoopbackPeer.h"
#include "SocketTestSupport.h"
#include "platform/AsyncHostLookup.h"

using sockettest::PumpUntil;
using testsupport::LoopbackPeer;

namespace {

// A record: the writer's number, its sequence number and padding, so that
// the peer can check that every writer's records arrived whole and in order.
std::string Record(int writer, int seq) {
    std::string r = std::to_string(writer) + ":" + std::to_string(seq) + ";";
    r.resize(64, '.');
    return r;
}

TEST(SendChainFromThreads, EveryByteArrivesAndTheCountersEndAtRest) {
    constexpr int kWriters = 4;
    constexpr int kRecords = 3000;
    constexpr std::size_t kTotal = std::size_t{kWriters} * kRecords * 64;
    std::string got;
    LoopbackPeer peer([&](int fd) { got = LoopbackPeer::ReadAll(fd, kTotal); });
    TWSocket socket;
    socket.SetAddr("127.0.0.1");
    socket.SetPort(peer.PortText());
    socket.Connect();
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    socket.SetSocketSndBufSizeProperty(8192);  // so that the owner often waits for room

    std::atomic<int> running{kWriters};
    std::atomic<long long> observed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRecords; ++i) {
                const std::string r = Record(w, i);
                socket.PutDataInSendBuffer(r.data(), static_cast<int>(r.size()));
                observed += socket.BufferedByteCount() + socket.AllSent();
            }
            --running;
        });
    }
    // The owner drains while the writers queue.
    ASSERT_TRUE(PumpUntil(
        [&] {
            socket.Send(nullptr, 0);
            return running == 0 && socket.AllSent();
        },
        60000));
    for (auto& t : writers)
        t.join();
    peer.Join();
    EXPECT_EQ(socket.BufferedByteCount(), 0);
    EXPECT_TRUE(socket.AllSent());
    ASSERT_EQ(got.size(), kTotal);
    std::vector<int> next(kWriters, 0);
    for (std::size_t at = 0; at < got.size(); at += 64) {
        const std::string r = got.substr(at, 64);
        const int w = std::stoi(r);
        ASSERT_TRUE(w >= 0 && w < kWriters) << r;
        ASSERT_EQ(r, Record(w, next[w])) << "at byte " << at;
        ++next[w];
    }
    socket.Close();
}

// Records whatever reaches the ids it reserves.
class IdRecorder : public TRuvWndControl {
public:
    explicit IdRecorder(int ids) : ids_(ids) { Handle(); }
    ~IdRecorder() override { DisposeWindow(); }
    int received = 0;

protected:
    int MessageIdCount() override { return ids_; }
    void ClaimMessageIds() override {
        TRuvWndControl::ClaimMessageIds();
        for (int i = 1; i < ids_; ++i)
            FWndHandler->AllocateMsgHandler(this);
    }
    void HandleWindowMessage(TMessage&) override { ++received; }

private:
    int ids_;
};

TEST(LookupAcrossThreads, CompletesOnTheNewThreadAndNowhereElse) {
    testsupport::ScopedFakeResolver resolver;
    platform::HostRecord record;
    record.addresses = {testsupport::Ipv4(10, 9, 8, 7)};
    resolver->AddHost("moving.example", record);
    resolver->Hold("moving.example");
    TWSocket keeper;  // keeps this thread's sink, so that its ids are handed out again
    auto socket = std::make_unique<TWSocket>();
    socket->DnsLookup("moving.example");
    ASSERT_TRUE(resolver->WaitForHeld(1));
    socket->ThreadDetach();
    IdRecorder successor(8);  // takes the ids the socket gave back

    std::string result;
    int done = 0;
    std::thread([&] {
        socket->ThreadAttach();
        socket->OnDnsLookupDone = [&](void*, std::uint16_t e) {
            ++done;
            EXPECT_EQ(e, 0);
            result = socket->DnsResult();
        };
        resolver->Release();
        EXPECT_TRUE(PumpUntil([&] { return done > 0; }, 5000));
        socket->ThreadDetach();
    }).join();
    socket->ThreadAttach();
    sockettest::PumpFor(100);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(result, "10.9.8.7");
    EXPECT_EQ(successor.received, 0) << "the completion reached the component that took the freed ids";
    platform::AsyncHostLookup::WaitIdle(std::chrono::seconds(5));
}

}  // namespace
