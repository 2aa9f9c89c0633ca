// Closing a socket, whatever its handlers do meanwhile: the close is reported
// once, a connection started from inside the close events survives, and a
// graceful close delivers every byte that Send accepted.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

using sockettest::EventLog;
using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;

namespace {

void ConnectTo(TCustomWSocket& s, const LoopbackPeer& peer) {
    s.SetAddr("127.0.0.1");
    s.SetPort(peer.PortText());
    s.Connect();
}

// The peer sends a few bytes and then closes (with a reset when asked);
// the handler leaves the bytes alone the first time, so that they are
// still queued when the close is handled, and acts in that final drain.
// A reset waits until the bytes have been offered once: a reset that
// arrives first makes the kernel drop them.
struct FinalDrainCase {
    const char* name;
    bool peerResets;
    std::function<void(TWSocket&)> act;
    friend void PrintTo(const FinalDrainCase& c, std::ostream* os) { *os << c.name; }
};

class ActInTheFinalDrain : public ::testing::TestWithParam<FinalDrainCase> {};

TEST_P(ActInTheFinalDrain, ReportsTheCloseOnce) {
    const FinalDrainCase& c = GetParam();
    std::atomic<bool> sent{false};
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::SendAll(fd, "last words");
        if (c.peerResets) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            LoopbackPeer::Reset(fd);
        }
        sent = true;
    });
    TWSocket socket;
    EventLog log;
    log.Attach(socket);
    int calls = 0;
    log.onDataAvailable = [&](TCustomWSocket&) {
        if (++calls == 2)
            c.act(socket);
    };
    ConnectTo(socket, peer);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsClosed; })) << testing::PrintToString(log.events);
    PumpFor(50);
    int closes = 0;
    for (const auto& e : log.events)
        closes += e.rfind("SessionClosed(", 0) == 0;
    EXPECT_EQ(closes, 1) << testing::PrintToString(log.events);
    EXPECT_EQ(calls, 2) << testing::PrintToString(log.events);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, ActInTheFinalDrain,
    ::testing::Values(FinalDrainCase{"Close", false, [](TWSocket& s) { s.Close(); }},
                      FinalDrainCase{"Abort", false, [](TWSocket& s) { s.Abort(); }},
                      FinalDrainCase{"CloseAfterAReset", true, [](TWSocket& s) { s.Close(); }},
                      FinalDrainCase{"SendIntoAReset", true,
                                     [](TWSocket& s) {
                                         const std::string data(200000, 's');
                                         s.Send(data.data(), static_cast<int>(data.size()));
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a handler reconnects after a local Close.
enum class Reconnect { FromSessionClosed, FromChangeStateToClosed };

class ReconnectInsideTheClose : public ::testing::TestWithParam<Reconnect> {};

TEST_P(ReconnectInsideTheClose, KeepsTheNewConnection) {
    LoopbackPeer first([](int fd) { LoopbackPeer::ReadAll(fd); });
    std::atomic<bool> secondGotIt{false};
    LoopbackPeer second([&](int fd) { secondGotIt = LoopbackPeer::ReadAll(fd, 5) == "again"; });
    const std::size_t openBefore = platform::SocketOpenCount();
    TWSocket socket;
    EventLog log;
    log.Attach(socket);
    bool reconnected = false;
    auto reconnect = [&] {
        if (reconnected)
            return;
        reconnected = true;
        ConnectTo(socket, second);
    };
    if (GetParam() == Reconnect::FromSessionClosed) {
        socket.OnSessionClosed = [&](void*, std::uint16_t e) {
            log.Add("SessionClosed", e);
            reconnect();
        };
    } else {
        socket.OnChangeState = [&](void*, TSocketState, TSocketState to) {
            if (to == wsClosed)
                reconnect();
        };
    }
    ConnectTo(socket, first);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    socket.Close();
    ASSERT_TRUE(reconnected);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; })) << "the new connection was lost";
    socket.SendStr("again");
    ASSERT_TRUE(PumpUntil([&] { return secondGotIt.load(); }));
    socket.Close();
    EXPECT_EQ(platform::SocketOpenCount(), openBefore) << "a descriptor leaked";
}

INSTANTIATE_TEST_SUITE_P(Handlers, ReconnectInsideTheClose,
                         ::testing::Values(Reconnect::FromSessionClosed, Reconnect::FromChangeStateToClosed),
                         [](const auto& info) {
                             return info.param == Reconnect::FromSessionClosed ? std::string("FromSessionClosed")
                                                                               : std::string("FromChangeState");
                         });

TEST(CloseDelayed, NeverClosesTheNextConnection) {
    LoopbackPeer first([](int fd) { LoopbackPeer::ReadAll(fd); });
    std::atomic<bool> secondEnded{false};
    LoopbackPeer second([&](int fd) {
        LoopbackPeer::ReadAll(fd);
        secondEnded = true;
    });
    TWSocket socket;
    ConnectTo(socket, first);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    socket.CloseDelayed();
    socket.Close();
    ConnectTo(socket, second);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    PumpFor(100);
    EXPECT_EQ(socket.State(), wsConnected) << "the close meant for the first connection closed the second";
    EXPECT_FALSE(secondEnded.load());
    socket.Close();
}

// How the data is left when Close is called.
struct GracefulCase {
    const char* name;
    bool peerTalks;       // the peer sends to us meanwhile, and we never read it
    bool waitForAllSent;  // Close only once the chain has been handed over
    friend void PrintTo(const GracefulCase& c, std::ostream* os) { *os << c.name; }
};

class GracefulClose : public ::testing::TestWithParam<GracefulCase> {};

TEST_P(GracefulClose, DeliversEveryByteThatSendAccepted) {
    const GracefulCase& c = GetParam();
    constexpr std::size_t kSize = 8 << 20;
    std::atomic<std::size_t> got{0};
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int fd) {
        std::thread talker;
        if (c.peerTalks) {
            // Like an echo: writes for as long as the connection lets it.
            talker = std::thread([fd] {
                const std::string chatter(4096, 'c');
                while (send(fd, chatter.data(), chatter.size(), MSG_NOSIGNAL) > 0) {
                }
            });
        }
        // Reads slowly at first, so that much is still queued at the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        got = LoopbackPeer::ReadAll(fd).size();
        shutdown(fd, SHUT_RDWR);
        if (talker.joinable())
            talker.join();
        done = true;
    });
    TWSocket socket;
    socket.OnDataAvailable = [](void*, std::uint16_t) {};  // reads nothing
    ConnectTo(socket, peer);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    PumpFor(50);
    const std::string data(kSize, 'd');
    ASSERT_EQ(socket.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(kSize));
    if (c.waitForAllSent) {
        ASSERT_TRUE(PumpUntil([&] { return socket.AllSent(); }, 30000));
    }
    socket.Close();
    EXPECT_EQ(socket.State(), wsClosed);
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 30000));
    EXPECT_EQ(got.load(), kSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, GracefulClose,
                         ::testing::Values(GracefulCase{"QueuedInTheChain", false, false},
                                           GracefulCase{"UnreadInputAtTheClose", true, true},
                                           GracefulCase{"PeerStillSendingAndChainFull", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AbortAfterSend, DropsWhatWasQueued) {
    std::atomic<std::size_t> got{0};
    LoopbackPeer peer([&](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = LoopbackPeer::ReadAll(fd).size();
    });
    TWSocket socket;
    ConnectTo(socket, peer);
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    socket.SetSocketSndBufSizeProperty(16384);  // most of it stays in the chain
    const std::string data(8 << 20, 'a');
    socket.Send(data.data(), static_cast<int>(data.size()));
    socket.Abort();
    peer.Join();
    EXPECT_LT(got.load(), data.size());
}

// Deleting a socket from inside its own event is a programming error that
// stops with a message naming the remedy, never a use of freed memory.
TEST(DeleteInsideAnEvent, IsAnAssertionFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "bye"); });
            auto* socket = new TWSocket;
            socket->OnSessionClosed = [socket](void*, std::uint16_t) { delete socket; };
            ConnectTo(*socket, peer);
            PumpFor(2000);
        },
        "deleted inside one of its own events; use Release");
}

TEST(DeleteInsideAnEvent, ReleaseIsTheWay) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "bye"); });
    auto* socket = new TWSocket;
    bool released = false;
    socket->OnSessionClosed = [&](void*, std::uint16_t) {
        socket->Release();
        released = true;
    };
    ConnectTo(*socket, peer);
    ASSERT_TRUE(PumpUntil([&] { return released; }));
    PumpFor(50);  // the sanitizer build sees the socket freed once, after its event
}

}  // namespace
