// A layer between the socket and the application that serves received bytes
// from a buffer of its own, as the line-mode and proxy layers do: the
// receive loop must keep offering data while the application consumes it.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;

namespace {

// Takes everything the platform has into its buffer before each event, and
// answers the application's reads from there.
class TBufferingSocket : public TWSocket {
public:
    std::size_t Buffered() const { return buffer_.size(); }

protected:
    bool TriggerDataAvailable(std::uint16_t ErrCode) override {
        char chunk[4096];
        for (int n; (n = TCustomWSocket::RecvChunk(chunk, sizeof chunk, 0)) > 0;)
            buffer_.append(chunk, static_cast<std::size_t>(n));
        return TCustomWSocket::TriggerDataAvailable(ErrCode);
    }
    int RecvChunk(void* Buffer, int BufferSize, int Flags) override {
        if (buffer_.empty())
            return TCustomWSocket::RecvChunk(Buffer, BufferSize, Flags);
        const auto n = std::min(buffer_.size(), static_cast<std::size_t>(std::max(BufferSize, 0)));
        std::memcpy(Buffer, buffer_.data(), n);
        if (!(Flags & platform::kMsgPeek)) {
            buffer_.erase(0, n);
            NoteDataConsumed();
        }
        return static_cast<int>(n);
    }
    long QueuedInput() override {
        const long queued = TCustomWSocket::QueuedInput();
        return queued < 0 ? queued : queued + static_cast<long>(buffer_.size());
    }

private:
    std::string buffer_;
};

struct LayerTest : ::testing::Test {
    TBufferingSocket socket;
    std::string received;
    int events = 0;

    void ConnectTo(const LoopbackPeer& peer) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(peer.PortText());
        socket.Connect();
    }
};

TEST_F(LayerTest, AHandlerThatReadsAPieceAtATimeGetsEverything) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, std::string(100, 'L'));
        LoopbackPeer::ReadAll(fd);  // the connection stays open: no close to drain the rest
    });
    socket.OnDataAvailable = [&](void*, std::uint16_t) {
        ++events;
        char piece[10];
        const int n = socket.Receive(piece, sizeof piece);
        if (n > 0)
            received.append(piece, static_cast<std::size_t>(n));
    };
    ConnectTo(peer);
    EXPECT_TRUE(PumpUntil([&] { return received.size() == 100; }, 3000))
        << "stalled with " << socket.Buffered() << " bytes in the layer";
    socket.Abort();
}

TEST_F(LayerTest, AHandlerThatReadsNothingDoesNotSpin) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, std::string(100, 'L'));
        LoopbackPeer::ReadAll(fd);
    });
    socket.OnDataAvailable = [&](void*, std::uint16_t) { ++events; };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return events > 0; }));
    PumpFor(100);
    EXPECT_LE(events, 2);
    EXPECT_EQ(socket.Buffered(), 100u);
    socket.Abort();
}

}  // namespace
