// Bandwidth throttling, receiving and sending, against scripted peers: the
// rate never runs ahead of the limit, the transfer keeps the pace, nothing
// is lost, a limit below one block still makes progress, and switching the
// limit off lets a paused connection go.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;
using Clock = std::chrono::steady_clock;

namespace {

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 31 % 253);
    return data;
}

// Bytes arrived by a moment: the curve a throttled transfer draws.
class Progress {
public:
    void Start() { start_ = Clock::now(); }
    void Add(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        total_ += bytes;
        points_.push_back({Seconds(), total_});
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    // The largest excess over rate x t + allowance anywhere on the curve.
    double MostAhead(double rate, double allowance) {
        std::lock_guard lock(mutex_);
        double most = -1e18;
        for (const auto& [t, total] : points_)
            most = std::max(most, static_cast<double>(total) - (rate * t + allowance));
        return most;
    }
    double LastSeconds() {
        std::lock_guard lock(mutex_);
        return points_.empty() ? 0 : points_.back().first;
    }

private:
    Clock::time_point start_ = Clock::now();
    std::mutex mutex_;
    std::size_t total_ = 0;
    std::vector<std::pair<double, std::size_t>> points_;
};

struct ThrottleTest : ::testing::Test {
    TWSocket socket;
    Progress progress;
    bool closed = false;

    ThrottleTest() {
        socket.OnSessionClosed = [this](void*, std::uint16_t) { closed = true; };
    }
    // Reads everything that comes and counts it in received.
    void CountReceived() {
        socket.OnDataAvailable = [this](void*, std::uint16_t) {
            char buffer[65536];
            for (int n; (n = socket.Receive(buffer, sizeof buffer)) > 0;)
                received += static_cast<std::size_t>(n);
        };
    }
    std::size_t received = 0;

    void ConnectTo(const LoopbackPeer& peer) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(peer.PortText());
        progress.Start();
        socket.Connect();
    }
};

constexpr double kRate = 1000000;         // bytes per second
constexpr std::size_t kSize = 3000000;    // 3 s worth
constexpr double kAllowance = kRate / 2;  // one sampling period of 500 ms

TEST_F(ThrottleTest, ReceivingKeepsToTheLimitAndLosesNothing) {
    const std::string sent = Pattern(kSize);
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, sent); });  // then closes
    std::string arrived;
    socket.SetBandwidthLimit(static_cast<std::uint32_t>(kRate));
    socket.SetBandwidthSampling(500);
    socket.OnDataAvailable = [&](void*, std::uint16_t) {
        char buffer[65536];
        for (int n; (n = socket.Receive(buffer, sizeof buffer)) > 0;) {
            arrived.append(buffer, static_cast<std::size_t>(n));
            progress.Add(static_cast<std::size_t>(n));
        }
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 30000)) << arrived.size() << " bytes so far";
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " bytes, or different ones";
    EXPECT_LE(progress.MostAhead(kRate, kAllowance), 70000.0);
    const double expected = (kSize - kAllowance) / kRate;  // the first allowance goes at once
    EXPECT_GE(progress.LastSeconds(), expected * 0.9);
    EXPECT_LE(progress.LastSeconds(), expected * 3);  // a loaded machine may lag, never run ahead
}

TEST_F(ThrottleTest, SendingKeepsToTheLimitAndLosesNothing) {
    const std::string sent = Pattern(kSize);
    std::string arrived;
    LoopbackPeer peer([&](int fd) {
        char buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            arrived.append(buffer, static_cast<std::size_t>(n));
            progress.Add(static_cast<std::size_t>(n));
        }
    });
    socket.SetBandwidthLimit(static_cast<std::uint32_t>(kRate));
    socket.SetBandwidthSampling(500);
    bool connected = false;
    socket.OnSessionConnected = [&](void*, std::uint16_t) {
        connected = true;
        socket.Send(sent.data(), static_cast<int>(sent.size()));
    };
    socket.OnDataSent = [&](void*, std::uint16_t) { socket.Close(); };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return connected && closed; }, 30000));
    peer.Join();
    EXPECT_TRUE(arrived == sent) << arrived.size() << " of " << sent.size() << " bytes, or different ones";
    EXPECT_LE(progress.MostAhead(kRate, kAllowance), 70000.0);
    const double expected = (kSize - kAllowance) / kRate;
    EXPECT_GE(progress.LastSeconds(), expected * 0.9);
    EXPECT_LE(progress.LastSeconds(), expected * 3);  // a loaded machine may lag, never run ahead
}

// 100 bytes per second with a sampling period of 500 ms: an allowance of 50
// bytes, far below one block, still moves everything.
TEST_F(ThrottleTest, ALimitBelowOneBlockStillMakesProgressBothWays) {
    const std::string request(300, 'q'), answer(300, 'a');
    std::string atPeer, atSocket;
    LoopbackPeer peer([&](int fd) {
        atPeer = LoopbackPeer::ReadAll(fd, request.size());
        LoopbackPeer::SendAll(fd, answer);
    });
    socket.SetBandwidthLimit(100);
    socket.SetBandwidthSampling(500);
    socket.OnSessionConnected = [&](void*, std::uint16_t) { socket.SendStr(request); };
    socket.OnDataAvailable = [&](void*, std::uint16_t) {
        char buffer[1024];
        const int n = socket.Receive(buffer, sizeof buffer);
        if (n > 0)
            atSocket.append(buffer, static_cast<std::size_t>(n));
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 30000)) << atPeer.size() << " and " << atSocket.size() << " bytes";
    EXPECT_EQ(atPeer, request);
    EXPECT_EQ(atSocket, answer);
    EXPECT_GE(progress.Seconds(), 4.0);  // 600 bytes at 100 a second, less the first allowance
}

TEST_F(ThrottleTest, SwitchingTheLimitOffLetsAPausedConnectionGo) {
    const std::string sent = Pattern(2000000);
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, sent); });
    socket.SetBandwidthLimit(10000);
    CountReceived();
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return socket.BandwidthPaused(); }));
    EXPECT_LE(received, 10000u);
    socket.SetBandwidthLimit(0);
    EXPECT_FALSE(socket.BandwidthPaused());
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 20000)) << received << " bytes";
    EXPECT_EQ(received, sent.size());
}

// The application's own Pause holds the socket: the layer's ticks do not
// lift it, and its Resume does not lift the layer's pause early.
TEST_F(ThrottleTest, TheApplicationsPauseIsItsOwn) {
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, Pattern(200000)); });
    socket.SetBandwidthLimit(20000);
    socket.SetBandwidthSampling(500);
    CountReceived();
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return socket.BandwidthPaused(); }));
    socket.Pause();
    const std::size_t atPause = received;
    PumpFor(1500);  // three ticks
    EXPECT_EQ(received, atPause);
    socket.Resume();
    ASSERT_TRUE(PumpUntil([&] { return received > atPause; }));
    ASSERT_TRUE(PumpUntil([&] { return socket.BandwidthPaused(); }));
    socket.Resume();  // not the application's pause: it stays until the next tick
    EXPECT_TRUE(socket.BandwidthPaused());
    EXPECT_TRUE(socket.Paused());
    socket.Abort();
}

}  // namespace
