// Data queued on a socket from other threads while its owner drains it.
#include "sockets/TCustomWSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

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

}  // namespace
