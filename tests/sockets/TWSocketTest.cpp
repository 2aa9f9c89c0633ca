// The socket component against real loopback peers: exact event order.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"
#include "platform/AsyncHostLookup.h"
#include "platform/HostResolver.h"

using sockettest::EventLog;
using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;
using Events = std::vector<std::string>;

namespace {

// Fixture for every test here: a fresh socket whose events the log records from SetUp on, so
// log.events lists them in the order they fired and tests can compare that list exactly.
struct TWSocketTest : ::testing::Test {
    TWSocket socket;
    EventLog log;

    void SetUp() override { log.Attach(socket); }

    // Fills in address and port, then starts the connect; the port goes in as text because SetPort
    // takes a string.
    void ConnectTo(int port, const std::string& addr = "127.0.0.1") {
        socket.SetAddr(addr);
        socket.SetPort(std::to_string(port));
        socket.Connect();
    }
    bool Closed() const { return socket.State() == wsClosed; }
};

// The lookup handler connects from inside DnsLookupDone, so that event comes before the first
// state change; waiting for DataSent(0) and then pumping 50 ms more lets any stray event appear
// before the exact comparison.
TEST_F(TWSocketTest, ConnectsByNameWithTheEventsInOrder) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    socket.OnDnsLookupDone = [&](void*, std::uint16_t e) {
        log.Add("DnsLookupDone", e);
        ASSERT_EQ(e, 0);
        ConnectTo(peer.Port(), socket.DnsResult());
    };
    socket.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    PumpFor(50);
    EXPECT_EQ(log.events, (Events{"DnsLookupDone(0)", "ChangeState(Closed,Opened)", "ChangeState(Opened,Connecting)",
                                  "ChangeState(Connecting,Connected)", "SessionConnected(0)", "DataSent(0)"}));
    EXPECT_EQ(socket.DnsResult(), "127.0.0.1");
    socket.Close();
}

// A refused port still passes through Connected: SessionConnected carries the error, and the close
// that follows reports 0 because the close itself did not fail.
TEST_F(TWSocketTest, ARefusedPortIsReportedInSessionConnectedThenClosed) {
    ConnectTo(testsupport::ClosedLoopbackPort());
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(log.events, (Events{"ChangeState(Closed,Opened)", "ChangeState(Opened,Connecting)",
                                  "ChangeState(Connecting,Connected)", "SessionConnected(10061)",
                                  "ChangeState(Connected,Closed)", "SessionClosed(0)"}));
}

TEST_F(TWSocketTest, SendCutsDataIntoBlocksAndReportsDataSentOnceFromTheLoop) {
    std::string got;
    LoopbackPeer peer([&](int fd) { got = LoopbackPeer::ReadAll(fd, 4000); });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    // Cleared so that only the events caused by Send are compared.
    log.events.clear();
    const std::string data(4000, 'x');
    EXPECT_EQ(socket.Send(data.data(), 4000), 4000);
    // The 4000 bytes go out in blocks of at most 1460: 1460 + 1460 + 1080 = 4000, three SendData
    // events, all fired before Send returns.
    EXPECT_EQ(log.events, (Events{"SendData(1460)", "SendData(1460)", "SendData(1080)"}))
        << "the sends happen inside Send, OnDataSent does not";
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    PumpFor(50);
    // The extra 50 ms would show a second DataSent(0) if one came.
    EXPECT_EQ(log.Count("DataSent(0)"), 1);
    socket.Close();
}

TEST_F(TWSocketTest, AMegabyteReachesASlowReaderIntactWithOneDataSent) {
    // The bytes depend on their position, so a lost or reordered stretch changes the comparison,
    // where a single repeated byte would not.
    std::string data(1 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7919) >> 5);
    std::string got;
    LoopbackPeer peer([&](int fd) { got = LoopbackPeer::ReadAll(fd, data.size(), 1); });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    socket.SetSocketSndBufSizeProperty(16384);  // so that the kernel cannot take it all at once
    log.events.clear();
    socket.Send(data.data(), static_cast<int>(data.size()));
    // With the small send buffer, Send returns while most of the data still waits in the socket's
    // own buffer.
    EXPECT_FALSE(socket.AllSent()) << "a slow reader cannot take a megabyte at once";
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }, 30000));
    // By the time DataSent(0) fires, nothing is left buffered.
    EXPECT_EQ(socket.BufferedByteCount(), 0);
    socket.Close();
    peer.Join();
    EXPECT_EQ(got.size(), data.size());
    // EXPECT_TRUE on == keeps a mismatch from printing both megabyte strings, as EXPECT_EQ would.
    EXPECT_TRUE(got == data);
    EXPECT_EQ(log.Count("DataSent(0)"), 1);
}

TEST_F(TWSocketTest, DataThenFinArriveBeforeSessionClosed) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "hello, world"); });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(log.received, "hello, world");
    ASSERT_GE(log.events.size(), 3u);
    // Only the last two events are checked, since the data may arrive in any number of
    // DataAvailable events before them.
    const Events tail(log.events.end() - 2, log.events.end());
    EXPECT_EQ(tail, (Events{"ChangeState(Connected,Closed)", "SessionClosed(0)"}));
    EXPECT_EQ(log.Count("SessionClosed(0)"), 1);
}

TEST_F(TWSocketTest, APeerResetGives10054) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, "x");
        LoopbackPeer::Reset(fd);
    });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_TRUE(log.Has("SessionClosed(10054)")) << testing::PrintToString(log.events);
}

// A reset at once after the accept still counts as a connection: SessionConnected(0) first, then a
// single close with 10054.
TEST_F(TWSocketTest, AResetRightAfterTheConnectionIsAConnectionThenA10054) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::Reset(fd); });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_TRUE(log.Has("SessionConnected(0)")) << testing::PrintToString(log.events);
    EXPECT_EQ(log.Count("SessionClosed(10054)"), 1) << testing::PrintToString(log.events);
}

TEST_F(TWSocketTest, SendingAfterThePeerClosedGives10054AndNoSignal) {
    // Ignoring nothing: a SIGPIPE would end the test program.
    std::atomic<bool> peerGone{false};
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::Reset(fd);
        peerGone = true;
    });
    ConnectTo(peer.Port());
    // Waits for both our connection and the peer's reset, then sleeps so the reset has reached
    // this side before the first Send.
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)") && peerGone; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string data(100000, 'y');
    socket.OnDataAvailable = nullptr;
    // Up to five sends of 100000 bytes, stopping once the socket has closed, so the failure shows
    // through Send whichever send meets it.
    for (int i = 0; i < 5 && !Closed(); ++i) {
        socket.Send(data.data(), static_cast<int>(data.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    PumpUntil([&] { return Closed(); }, 2000);
    EXPECT_TRUE(Closed());
    // However many sends failed, the close is reported exactly once.
    EXPECT_EQ(log.Count("SessionClosed(10054)"), 1) << testing::PrintToString(log.events);
}

TEST_F(TWSocketTest, ANotificationForAnOldConnectionNeverReachesTheNextOne) {
    std::atomic<int> connections{0};
    auto script = [&](int fd) {
        ++connections;
        LoopbackPeer::SendAll(fd, "old data");
        LoopbackPeer::ReadAll(fd);
    };
    LoopbackPeer first(script);
    LoopbackPeer second([](int fd) { LoopbackPeer::ReadAll(fd); });
    ConnectTo(first.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
    // Let the data's notification be queued, then close without handling it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // HasWork runs without handling anything, so a notification for the old connection is left
    // waiting in the thread loop's queue.
    platform::ThreadLoop::Current().HasWork();
    const platform::TSocket oldHandle = socket.HSocket();
    const int oldFd = platform::SocketDescriptor(oldHandle);
    socket.Abort();  // gives the descriptor back at once; a graceful close keeps it a while
    first.Join();
    // Fill every lower free number so that the kernel hands out the old one next.
    std::vector<int> fillers;
    // open returns the lowest free number, so this fills every free number below oldFd and stops
    // when it gets oldFd itself (or when open fails); closing that one leaves oldFd the lowest
    // free number. For example, with oldFd 7 and 5 free, 5 is kept, 7 ends the loop.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) != oldFd && fd >= 0;)
        fillers.push_back(fd);
    close(oldFd);
    log.events.clear();
    log.received.clear();
    ConnectTo(second.Port());
    for (int fd : fillers)
        close(fd);
    // The handle differs even though the descriptor number is the same, so the old notification
    // can be told apart from the new connection.
    EXPECT_NE(socket.HSocket(), oldHandle);
    EXPECT_EQ(platform::SocketDescriptor(socket.HSocket()), oldFd) << "the kernel reused the descriptor number";
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    PumpFor(50);
    // The old peer sent "old data"; none of it may show up on the new connection.
    EXPECT_EQ(log.received, "") << "data of the old connection reached the new one";
    EXPECT_FALSE(log.Has("DataAvailable(0)"));
    socket.Close();
}

// The peer sends and closes at once; while paused neither the data nor the close is handled, and
// after Resume both are, the close only once.
TEST_F(TWSocketTest, PauseHoldsBackReadAndCloseUntilResume) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "while paused"); });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
    socket.Pause();
    PumpFor(100);
    EXPECT_EQ(log.received, "");
    EXPECT_FALSE(log.Has("SessionClosed(0)"));
    socket.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(log.received, "while paused");
    EXPECT_EQ(log.Count("SessionClosed(0)"), 1);
}

// What Pause holds back is handled after Resume, as it would have been.
struct PauseCase {
    const char* name;
    LoopbackPeer::Script peer;
    // Pause while the connection's first notifications wait in the queue;
    // otherwise once they have been handled.
    bool queueBeforePause;
    std::vector<std::string> expected;   // among the events after Resume, in this order
    std::vector<std::string> forbidden;  // never among them
    friend void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }
};

// Runs each PauseCase on the same fixture, so the log is attached before the connect.
class PauseAndResume : public TWSocketTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseAndResume, KeepWhatIsQueued) {
    const PauseCase& c = GetParam();
    LoopbackPeer peer(c.peer);
    ConnectTo(peer.Port());
    // Either let the first notifications be handled before pausing, or pause while they still wait
    // in the queue.
    if (!c.queueBeforePause) {
        ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
        PumpFor(50);
    } else {
        // Let the notification reach the queue, then pause before it is handled.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::ThreadLoop::Current().HasWork();
    }
    log.events.clear();
    socket.Pause();
    PumpFor(100);
    // Any event at all during the pause fails the case.
    EXPECT_EQ(log.events, Events{}) << "an event while paused";
    socket.Resume();
    PumpFor(200);
    // Each search starts at the previous match, so expected events must appear in that order, with
    // any other events allowed between them.
    auto at = log.events.begin();
    for (const auto& e : c.expected) {
        at = std::find(at, log.events.end(), e);
        EXPECT_NE(at, log.events.end()) << e << " missing or out of order in " << testing::PrintToString(log.events);
    }
    for (const auto& e : c.forbidden)
        EXPECT_FALSE(log.Has(e)) << e << " in " << testing::PrintToString(log.events);
    socket.Abort();
}

// A reset queued before the pause must come out as 10054, not as a clean close; with nothing
// queued, Resume must not bring a second DataSent(0).
INSTANTIATE_TEST_SUITE_P(
    Cases, PauseAndResume,
    ::testing::Values(
        PauseCase{"AResetQueuedBeforePause", [](int fd) { LoopbackPeer::Reset(fd); }, true,
                  {"SessionConnected(0)", "ChangeState(Connected,Closed)", "SessionClosed(10054)"},
                  {"SessionClosed(0)"}},
        PauseCase{"AConnectionQueuedBeforePause", [](int fd) { LoopbackPeer::ReadAll(fd); }, true,
                  {"ChangeState(Connecting,Connected)", "SessionConnected(0)", "DataSent(0)"},
                  {}},
        PauseCase{"NothingQueued", [](int fd) { LoopbackPeer::ReadAll(fd); }, false, {}, {"DataSent(0)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The synchronous waits sleep in the loop: the pump runs when something
// arrives, not over and over.
TEST_F(TWSocketTest, FlushWaitsOnTheLoop) {
    const std::string data(1 << 20, 'f');
    std::atomic<std::size_t> got{0};
    LoopbackPeer peer([&](int fd) {
        // The peer waits 300 ms before reading, so Flush has to wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        got = LoopbackPeer::ReadAll(fd, data.size()).size();
    });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    socket.SetSocketSndBufSizeProperty(16384);
    int pumps = 0;
    // Every pump the socket runs while waiting goes through this hook and is counted; fewer than
    // 2000 means Flush slept on the loop instead of spinning.
    socket.SetOnMessagePumpProperty([&](void*) {
        ++pumps;
        socket.ProcessMessages();
    });
    socket.Send(data.data(), static_cast<int>(data.size()));
    // Precondition: there is still data for Flush to wait for.
    ASSERT_FALSE(socket.AllSent());
    socket.Flush();
    EXPECT_TRUE(socket.AllSent());
    EXPECT_LT(pumps, 2000) << "Flush spins";
    peer.Join();
    EXPECT_EQ(got.load(), data.size());
    socket.Close();
}

TEST_F(TWSocketTest, WaitForCloseLosesNoByteAndWaitsOnTheLoop) {
    std::string sent;
    // 60 letters, A to Z and round again.
    for (int i = 0; i < 60; ++i)
        sent += static_cast<char>('A' + i % 26);
    // One byte every 5 ms, then the peer's script ends, which closes the connection; WaitForClose
    // must gather each byte before returning.
    LoopbackPeer peer([&](int fd) {
        for (char c : sent) {
            LoopbackPeer::SendAll(fd, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
    int pumps = 0;
    socket.SetOnMessagePumpProperty([&](void*) {
        ++pumps;
        socket.ProcessMessages();
    });
    socket.WaitForClose();
    EXPECT_EQ(socket.State(), wsClosed);
    EXPECT_EQ(log.received, sent);
    // About 300 ms of trickling input must not cost thousands of pumps.
    EXPECT_LT(pumps, 2000) << "WaitForClose spins";
}

TEST_F(TWSocketTest, AHandlerThatNeverReadsDoesNotSpin) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, std::string(100, 'z'));
        LoopbackPeer::ReadAll(fd);
    });
    // A handler that reads nothing gets one DataAvailable, not a repeat for each pass of the loop.
    log.onDataAvailable = [](TCustomWSocket&) {};
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataAvailable(0)"); }));
    PumpFor(100);
    EXPECT_EQ(log.Count("DataAvailable(0)"), 1);
    // Reading later brings the notifications back.
    char buffer[10];
    // Reading 10 of the 100 queued bytes rearms the notification, so a second DataAvailable
    // follows.
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 10);
    ASSERT_TRUE(PumpUntil([&] { return log.Count("DataAvailable(0)") == 2; }));
    socket.Close();
}

TEST_F(TWSocketTest, AReceiveLoopOffersQueuedDataUntilTheHandlerHasReadIt) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, std::string(100, 'q'));
        LoopbackPeer::ReadAll(fd);
    });
    // Reads 10 bytes per event, so collecting all 100 takes at least 10 events: the loop keeps
    // offering until the queue is empty.
    log.onDataAvailable = [&](TCustomWSocket& s) {
        char buffer[10];
        const int n = s.Receive(buffer, sizeof buffer);
        if (n > 0)
            log.received.append(buffer, static_cast<std::size_t>(n));
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.received.size() == 100; }));
    EXPECT_GE(log.Count("DataAvailable(0)"), 10);
    socket.Close();
}

// Close comes only after AllSent; the peer starts reading 100 ms later and must still get all
// 200000 bytes.
TEST_F(TWSocketTest, CloseIsGracefulAndDeliversWhatWasSent) {
    std::string got;
    LoopbackPeer peer([&](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got = LoopbackPeer::ReadAll(fd);
    });
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataSent(0)"); }));
    const std::string data(200000, 'g');
    socket.Send(data.data(), static_cast<int>(data.size()));
    ASSERT_TRUE(PumpUntil([&] { return socket.AllSent(); }));
    socket.Close();
    peer.Join();
    EXPECT_EQ(got.size(), data.size()) << "a reset would have thrown the data away";
}

TEST_F(TWSocketTest, SendOnAConnectingSocketFailsWith10057) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    std::string error;
    // OnError records the code at the moment it fires.
    socket.OnError = [&](void*) { error = std::to_string(socket.LastError()); };
    ConnectTo(peer.Port());
    ASSERT_EQ(socket.State(), wsConnecting);
    // Sending before the connection is up fails with -1, raises OnError with 10057 and closes the
    // socket.
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_EQ(error, "10057");
    EXPECT_EQ(socket.State(), wsClosed);
    const Events tail(log.events.end() - 2, log.events.end());
    EXPECT_EQ(tail, (Events{"ChangeState(Connecting,Closed)", "SessionClosed(10057)"}));
}

// Each case uses a fresh socket with one setting missing or invalid; Connect must throw that exact
// message and leave the socket closed.
TEST_F(TWSocketTest, SettingsAreCheckedBeforeConnecting) {
    struct Case {
        std::function<void(TWSocket&)> setup;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](TWSocket& s) { s.SetAddr("127.0.0.1"); }, "Connect: No Port Specified"},
        {[](TWSocket& s) { s.SetPort("80"); }, "Connect: No IP Address Specified"},
        {[](TWSocket& s) { s.SetAddr("127.0.0.1"), s.SetPort("70000"); },
         "connect: Winsock Resolve Port: Invalid Port."},
        {[](TWSocket& s) { s.SetAddr("300.1.1.1"), s.SetPort("80"); },
         "connect: Winsock Resolve Host: Cannot convert host address '300.1.1.1' - Host not found (#11001)"},
    };
    for (const auto& c : cases) {
        TWSocket s;
        c.setup(s);
        try {
            s.Connect();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ESocketException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(s.State(), wsClosed);
    }
}

// While a connect is under way a second Connect and a change of address both throw, and the
// address stays as it was.
TEST_F(TWSocketTest, ConnectingTwiceSaysTheSocketIsInUse) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    ConnectTo(peer.Port());
    try {
        socket.Connect();
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: Socket already in use");
    }
    try {
        socket.SetAddr("10.0.0.1");
        FAIL();
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Cannot change Addr if not closed");
    }
    EXPECT_EQ(socket.Addr(), "127.0.0.1");
    socket.Close();
    // Close keeps the protocol but clears address and port, so the next Connect fails on the
    // missing port.
    EXPECT_EQ(socket.Proto(), "tcp");
    try {
        socket.Connect();
        FAIL() << "Addr and Port must be assigned again after a close";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Connect: No Port Specified");
    }
}

// A resolver whose lookups take their time.
class SlowResolver : public platform::HostResolver {
public:
    // Every host lookup takes 200 ms and then succeeds; the other lookups just return 11004.
    int LookupHost(const std::string&, platform::HostRecord& out) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out.addresses.push_back(0x0100007f);
        return 0;
    }
    int LookupAddress(std::uint32_t, platform::HostRecord&) override { return 11004; }
    int LookupService(const std::string&, const std::string&, std::uint16_t&) override { return 11004; }
    int LookupProtocol(const std::string&, int&) override { return 11004; }
    int LocalHostName(std::string&) override { return 11004; }
};

// Abort lands while the lookup is still sleeping; pumping 400 ms outlasts it, so a late result
// would show as a second event or a filled DnsResult.
TEST_F(TWSocketTest, AbortDuringASlowLookupGivesOnlyDnsLookupDone10004) {
    platform::HostResolver::SetCurrent(std::make_shared<SlowResolver>());
    socket.DnsLookup("updates.example");
    socket.Abort();
    PumpFor(400);
    // Puts the default resolver back before the checks, so later tests never run with the slow
    // one.
    platform::HostResolver::SetCurrent(nullptr);
    EXPECT_EQ(log.events, (Events{"DnsLookupDone(10004)"}));
    EXPECT_EQ(socket.DnsResult(), "");
    // Waits for the background lookup to finish before the test and its socket go away.
    platform::AsyncHostLookup::WaitIdle(std::chrono::seconds(5));
}

TEST_F(TWSocketTest, ListensOnAFreePortAcceptsAndHandsTheConnectionOver) {
    EventLog serverLog, servedLog;
    TWSocket server;
    TWSocket served;
    serverLog.Attach(server);
    servedLog.Attach(served);
    // The listener accepts inside SessionAvailable and hands the new connection to served, which
    // greets the client at once.
    server.OnSessionAvailable = [&](void*, std::uint16_t e) {
        serverLog.Add("SessionAvailable", e);
        served.Dup(server.Accept());
        served.SendStr("welcome");
    };
    server.SetAddr("127.0.0.1");
    // Port "0" lets the system choose; GetXPort then reports the port actually bound.
    server.SetPort("0");
    server.Listen();
    ASSERT_EQ(server.State(), wsListening);
    const std::string port = server.GetXPort();
    ASSERT_NE(port, "0");
    ConnectTo(std::stoi(port));
    ASSERT_TRUE(PumpUntil([&] { return log.received == "welcome"; }));
    EXPECT_EQ(serverLog.events, (Events{"ChangeState(Closed,Bound)", "ChangeState(Bound,Listening)",
                                        "SessionAvailable(0)"}));
    EXPECT_EQ(served.State(), wsConnected);
    EXPECT_EQ(served.GetPeerAddr(), "127.0.0.1");
    socket.SendStr("thanks");
    ASSERT_TRUE(PumpUntil([&] { return servedLog.received == "thanks"; }));
    socket.Close();
    // The client's close reaches the served socket as one clean SessionClosed.
    ASSERT_TRUE(PumpUntil([&] { return served.State() == wsClosed; }));
    EXPECT_EQ(servedLog.Count("SessionClosed(0)"), 1);
}

// The size arguments are ints: a negative one is refused, never taken for
// a huge unsigned size.
struct NegativeSizeCase {
    const char* name;
    std::function<int(TWSocket&, char*)> call;
    friend void PrintTo(const NegativeSizeCase& c, std::ostream* os) { *os << c.name; }
};

class NegativeSizes : public TWSocketTest, public ::testing::WithParamInterface<NegativeSizeCase> {};

TEST_P(NegativeSizes, AreRefused) {
    LoopbackPeer peer([](int fd) {
        LoopbackPeer::SendAll(fd, std::string(100, 'n'));
        LoopbackPeer::ReadAll(fd);
    });
    // Leaves the 100 bytes queued, so the last Receive can show that the refused call consumed
    // none of them.
    log.onDataAvailable = [](TCustomWSocket&) {};  // leaves the data queued
    ConnectTo(peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("DataAvailable(0)"); }));
    std::vector<char> buffer(4096, 0);
    EXPECT_EQ(GetParam().call(socket, buffer.data()), -1);
    EXPECT_EQ(socket.LastError(), 10022);
    // A refused size sets 10022 but does not close the connection.
    EXPECT_EQ(socket.State(), wsConnected);
    EXPECT_EQ(socket.Receive(buffer.data(), static_cast<int>(buffer.size())), 100) << "the data was touched";
    socket.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NegativeSizes,
    ::testing::Values(NegativeSizeCase{"Receive", [](TWSocket& s, char* b) { return s.Receive(b, -1); }},
                      NegativeSizeCase{"PeekData", [](TWSocket& s, char* b) { return s.PeekData(b, -1); }},
                      NegativeSizeCase{"ReceiveFrom",
                                       [](TWSocket& s, char* b) {
                                           platform::SocketAddress from;
                                           return s.ReceiveFrom(b, -1, from);
                                       }},
                      NegativeSizeCase{"Send", [](TWSocket& s, char* b) { return s.Send(b, -1); }},
                      NegativeSizeCase{"SendTo",
                                       [](TWSocket& s, char* b) { return s.SendTo(platform::SocketAddress{}, b, -1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TWSocketTest, ListenFailuresReleaseTheSocketAndListeningAgainReplacesIt) {
    const std::size_t openBefore = platform::SocketOpenCount();
    TWSocket server;
    server.SetAddr("127.0.0.1");
    server.SetPort("0");
    server.Listen();
    const std::string firstPort = server.GetXPort();
    // Listening again replaces the first listening socket: the open count rises by one, not two.
    server.Listen();
    EXPECT_EQ(server.State(), wsListening);
    EXPECT_EQ(platform::SocketOpenCount(), openBefore + 1) << "the first listening socket was kept";
    // Only when the new port differs can the old one be tested; connecting there must be refused.
    if (server.GetXPort() != firstPort) {  // the system may hand the freed port out again
        ConnectTo(std::stoi(firstPort));
        ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
        EXPECT_TRUE(log.Has("SessionConnected(10061)")) << "the first port still listens";
    }

    // A second listener on the port in use fails in Bind with 10048 and keeps no socket: closed,
    // with an invalid handle.
    TWSocket busy;
    busy.SetAddr("127.0.0.1");
    busy.SetPort(server.GetXPort());
    try {
        busy.Listen();
        FAIL() << "two sockets listen on one port";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Address already in use (#10048 in Bind)");
    }
    EXPECT_EQ(busy.State(), wsClosed);
    EXPECT_EQ(busy.HSocket(), platform::kInvalidSocket);
    server.Close();
    // After the server closes, the count is back where it started, so the failed Listen leaked
    // nothing.
    EXPECT_EQ(platform::SocketOpenCount(), openBefore) << "a failed Listen kept its socket";
}

TEST_F(TWSocketTest, ConnectEndsWhenTheLocalPortCannotBeBound) {
    std::atomic<bool> accepted{false};
    LoopbackPeer peer([&](int) { accepted = true; });
    int errors = 0;
    socket.OnError = [&](void*) { ++errors; };
    socket.SetLocalAddr("127.0.0.1");
    // Binding locally to the port the peer listens on must fail before any connection is made.
    socket.SetLocalPort(peer.PortText());  // taken by the peer's listening socket
    ConnectTo(peer.Port());
    // The bind failure raises OnError once with 10048 and the socket does not stay connecting.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(socket.LastError(), 10048);
    EXPECT_NE(socket.State(), wsConnecting);
    PumpFor(100);
    // The peer must never accept, which would mean the socket connected from some other local
    // port.
    EXPECT_FALSE(accepted.load()) << "connected from another port than the one asked for";
    socket.Abort();
}

// Deleting a connected socket from outside its events shuts it down without firing SessionClosed.
TEST_F(TWSocketTest, DestroyingAConnectedSocketFiresNoSessionClosed) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::ReadAll(fd); });
    auto* s = new TWSocket;
    EventLog events;
    events.Attach(*s);
    s->SetAddr("127.0.0.1");
    s->SetPort(peer.PortText());
    s->Connect();
    ASSERT_TRUE(PumpUntil([&] { return s->State() == wsConnected; }));
    delete s;
    EXPECT_FALSE(events.Has("SessionClosed(0)"));
}

}  // namespace
