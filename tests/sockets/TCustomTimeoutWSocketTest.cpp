// Time-outs: a connect that gets no answer, an idle peer, and traffic that
// keeps a connection alive. The limits are a second or so, and the checks
// only say "not before the limit" and "once, within a generous while".
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SilentPort.h"
#include "SocketTestSupport.h"

using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;
using testsupport::SilentPort;
using Clock = std::chrono::steady_clock;

namespace {

struct TimeoutTest : ::testing::Test {
    TWSocket socket;
    std::vector<TTimeoutReason> timeouts;
    std::vector<double> at;  // seconds after the start
    Clock::time_point start = Clock::now();

    TimeoutTest() {
        socket.SetTimeoutSampling(1000);
        socket.OnTimeout = [this](void*, TTimeoutReason reason) {
            timeouts.push_back(reason);
            at.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        };
    }
    void ConnectTo(const std::string& port) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(port);
        start = Clock::now();
        socket.Connect();
    }
};

TEST_F(TimeoutTest, AConnectWithoutAnswerTimesOutOnceAndTheHandlerDecides) {
    SilentPort port;
    if (!port.Silent())
        GTEST_SKIP() << "this system answers connections beyond a full backlog";
    socket.SetTimeoutConnect(1000);
    ConnectTo(port.PortText());
    ASSERT_TRUE(PumpUntil([&] { return !timeouts.empty(); }, 15000));
    EXPECT_EQ(timeouts, std::vector<TTimeoutReason>{torConnect});
    EXPECT_GE(at[0], 1.0);
    // The layer only reports: the connect still waits until told otherwise.
    EXPECT_EQ(socket.State(), wsConnecting);
    PumpFor(2500);
    EXPECT_EQ(timeouts.size(), 1u);
    socket.Abort();
    EXPECT_EQ(socket.State(), wsClosed);
}

TEST_F(TimeoutTest, AnIdlePeerTimesOutAndTrafficKeepsTheConnectionAlive) {
    std::atomic<bool> done{false};
    LoopbackPeer peer([&](int fd) {
        // Traffic every 300 ms for about 2.4 s, then silence.
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            LoopbackPeer::SendAll(fd, "x");
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    int received = 0;
    socket.OnDataAvailable = [&](void*, std::uint16_t) {
        char buffer[16];
        received += std::max(socket.Receive(buffer, sizeof buffer), 0);
    };
    socket.SetTimeoutIdle(1000);
    ConnectTo(peer.PortText());
    ASSERT_TRUE(PumpUntil([&] { return !timeouts.empty(); }, 20000));
    EXPECT_EQ(timeouts, std::vector<TTimeoutReason>{torIdle});
    EXPECT_EQ(received, 8);  // not before the traffic ended
    EXPECT_GE(at[0], 2.4 + 1.0);
    PumpFor(1500);
    EXPECT_EQ(timeouts.size(), 1u);
    // Sampling again (as after a new connect) reports the next idle spell.
    socket.TimeoutStartSampling();
    ASSERT_TRUE(PumpUntil([&] { return timeouts.size() == 2; }, 10000));
    done = true;
    socket.Abort();
}

TEST_F(TimeoutTest, NoLimitNoSamplingAndClosedSocketsReportNothing) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    socket.SetTimeoutIdle(1000);
    socket.SetTimeoutSampling(0);  // no checks at all
    ConnectTo(peer.PortText());
    ASSERT_TRUE(PumpUntil([&] { return socket.State() == wsConnected; }));
    PumpFor(1800);
    EXPECT_TRUE(timeouts.empty());

    socket.SetTimeoutSampling(1000);
    socket.TimeoutStartSampling();
    socket.Close();  // closing stops the checks
    PumpFor(2500);
    EXPECT_TRUE(timeouts.empty());
}

TEST(TimeoutSettingsTest, SamplingPeriodsAreRoundedUpToTheirMinimum) {
    struct Case {
        std::uint32_t value, timeout, bandwidth;
    };
    for (const Case& c : {Case{0, 0, 500}, Case{1, 1000, 500}, Case{200, 1000, 500}, Case{999, 1000, 999},
                          Case{1000, 1000, 1000}, Case{7000, 7000, 7000}}) {
        TWSocket s;
        s.SetTimeoutSampling(c.value);
        s.SetBandwidthSampling(c.value);
        EXPECT_EQ(s.TimeoutSampling(), c.timeout) << c.value;
        EXPECT_EQ(s.BandwidthSampling(), c.bandwidth) << c.value;
    }
}

}  // namespace
