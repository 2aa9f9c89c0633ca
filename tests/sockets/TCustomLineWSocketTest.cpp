// Line mode and ReadLine against scripted peers: lines however the bytes are
// cut, the limit on an unterminated line, switching modes with data
// buffered, the last line at the peer's close, echo and editing.
#include "sockets/TWSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "SocketTestSupport.h"

using sockettest::EventLog;
using sockettest::PumpFor;
using sockettest::PumpUntil;
using testsupport::LoopbackPeer;

namespace {

// Sends data one byte per segment, so that every cut between two bytes
// happens somewhere.
void SendByteByByte(int fd, const std::string& data) {
    // TCP_NODELAY turns off Nagle's algorithm, so each one-byte send goes out as its own segment
    // instead of being merged with the ones queued behind it. The short sleep then gives the
    // receiver time to read each byte on its own.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : data) {
        LoopbackPeer::SendAll(fd, std::string(1, c));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// The fixture is a TWSocket in line mode from construction on. Every OnDataAvailable goes to
// ReadOne, which files the bytes under lines or plain by the mode at that moment. A test that
// wants raw bytes must switch line mode off before it connects.
struct LineModeTest : ::testing::Test {
    TWSocket socket;
    EventLog log;
    // One entry per OnDataAvailable while in line mode: what Receive gave.
    std::vector<std::string> lines;
    std::string plain;  // what was read with line mode off

    LineModeTest() {
        log.Attach(socket);
        log.onDataAvailable = [this](TCustomWSocket&) { ReadOne(); };
        socket.SetLineModeProperty(true);
    }

    // A 4096-byte buffer is larger than any line these tests send, so one call takes a whole line.
    // Zero or negative results are dropped, so an empty or failed read adds no entry to lines. The
    // mode is checked after Receive, so a handler that changes mode affects only later reads.
    void ReadOne() {
        char buffer[4096];
        const int n = socket.Receive(buffer, sizeof buffer);
        if (n <= 0)
            return;
        (socket.LineMode() ? lines.emplace_back() : plain).append(buffer, static_cast<std::size_t>(n));
    }

    // Only the loopback address is used; the port is whatever the peer's listener got, passed as
    // text.
    void ConnectTo(const LoopbackPeer& peer) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(peer.PortText());
        socket.Connect();
    }
    // The end of a test is recognised by this exact transition string in the event log, not by a
    // flag on the socket.
    bool Closed() const { return log.Has("ChangeState(Connected,Closed)"); }
};

// One parameter set: the line end to configure, the bytes the peer sends, and the lines expected.
// name is used both by PrintTo and by the test-name generator of the instantiation.
struct LineEndCase {
    const char* name;
    std::string lineEnd;
    std::string stream;
    std::vector<std::string> lines;  // the last one may lack its end: the peer closes
    friend void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }
};

class LineEnds : public LineModeTest, public ::testing::WithParamInterface<LineEndCase> {};

// Byte-by-byte sending makes the line end itself arrive split, e.g. "\r" in one read and "\n" in
// the next, so the splitter must carry partial matches across reads.
TEST_P(LineEnds, LinesComeWholeHoweverTheBytesAreCut) {
    const LineEndCase& c = GetParam();
    socket.SetLineEnd(c.lineEnd);
    LoopbackPeer peer([&](int fd) { SendByteByByte(fd, c.stream); });
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(lines, c.lines);
    // std::find gives the position of the first matching event. The check requires that the last
    // line (often unterminated) is delivered as DataAvailable(0) before SessionClosed(0) is
    // raised.
    EXPECT_LT(std::find(log.events.begin(), log.events.end(), "DataAvailable(0)") - log.events.begin(),
              std::find(log.events.begin(), log.events.end(), "SessionClosed(0)") - log.events.begin());
}

// With one SendAll, several lines usually sit in a single read, and each must still come as a
// separate event with its own entry in lines.
TEST_P(LineEnds, LinesComeWholeWhenTheyArriveTogether) {
    const LineEndCase& c = GetParam();
    socket.SetLineEnd(c.lineEnd);
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, c.stream); });
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(lines, c.lines);
}

// The length 11 is given explicitly because the literal contains NULs; built from a plain char
// pointer, the string would stop at the first NUL after "a".
const std::string kNuls("a\0b\0\r\n\0\0\r\nz", 11);

// Each case probes one rule. A lone "\r" or "\n" does not end a "\r\n" line. "Custom" needs a
// match at offset 3 of "a\r\n\r\n.\r\n" even though a partial match starting at offset 1 fails on
// the second "\r". NULs are ordinary data unless the line end is a NUL, which cuts kNuls into five
// pieces, the last one "\r\nz" delivered at close.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(
        LineEndCase{"CrLf", "\r\n", "abc\r\nde\r\n\r\nlast", {"abc\r\n", "de\r\n", "\r\n", "last"}},
        LineEndCase{"CrAloneIsNoEnd", "\r\n", "a\rb\r\n\n\r\r\n", {"a\rb\r\n", "\n\r\r\n"}},
        LineEndCase{"Lf", "\n", "one\ntwo\r\n\nx", {"one\n", "two\r\n", "\n", "x"}},
        // The end marker's own prefix in front of it must not hide it.
        LineEndCase{"Custom", "\r\n.\r\n", "a\r\n\r\n.\r\nb\r\n.\r\r\n.\r\n", {"a\r\n\r\n.\r\n", "b\r\n.\r\r\n.\r\n"}},
        LineEndCase{"NulBytes", "\r\n", kNuls, {std::string("a\0b\0\r\n", 6), std::string("\0\0\r\n", 4), "z"}},
        LineEndCase{"NulAsEnd", std::string(1, '\0'), kNuls,
                    {std::string("a\0", 2), std::string("b\0", 2), std::string("\r\n\0", 3), std::string("\0", 1),
                     "\r\nz"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler reads at most 10 bytes per event. The 100-byte line (98 x plus "\r\n") comes as ten
// 10-byte pieces, then "next\r\n" as one 6-byte piece. This shows the event keeps firing while a
// delivered line still has unread bytes.
TEST_F(LineModeTest, AHandlerReadingInSmallPiecesGetsTheEventUntilTheLineIsRead) {
    const std::string line = std::string(98, 'x') + "\r\n";
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, line + "next\r\n"); });
    std::vector<int> pieces;
    std::string got;
    log.onDataAvailable = [&](TCustomWSocket&) {
        char piece[10];
        const int n = socket.Receive(piece, sizeof piece);
        if (n > 0) {
            pieces.push_back(n);
            got.append(piece, static_cast<std::size_t>(n));
        }
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(got, line + "next\r\n");
    EXPECT_EQ(pieces, (std::vector<int>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 6}));
}

// RcvdCount is read before the line is taken: "abc\r\n" gives 5 and "de\r\n" gives 4.
TEST_F(LineModeTest, RcvdCountIsTheLengthOfTheLineBeingDelivered) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "abc\r\nde\r\n"); });
    std::vector<int> counts;
    log.onDataAvailable = [&](TCustomWSocket&) {
        counts.push_back(socket.RcvdCount());
        ReadOne();
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(counts, (std::vector<int>{5, 4}));
}

// Switching line mode off inside the handler, after a whole line or in the
// middle of one, and on again later: every byte arrives once, in order.
TEST_F(LineModeTest, SwitchingModesWithDataBufferedLosesAndRepeatsNothing) {
    // With 4-byte reads, "first\r\n" comes as "firs" then "t\r\n", because a line-mode read stops
    // at the line end. The next read is "seco", and the cut comes in the middle of the second
    // line.
    const std::string stream = "first\r\nsecond line\r\nplain part\r\nmore";
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, stream); });
    std::string all;
    log.onDataAvailable = [&](TCustomWSocket&) {
        char buffer[4];  // "seco" of the second line, then the mode goes off
        const int n = socket.Receive(buffer, sizeof buffer);
        if (n > 0)
            all.append(buffer, static_cast<std::size_t>(n));
        // 11 is the 7 bytes of "first\r\n" plus "seco". Every later event sets line mode off
        // again, which changes nothing. The rest is read raw in 4-byte pieces, and the final
        // comparison with the whole stream shows no byte lost or repeated.
        if (all.size() >= 11)
            socket.SetLineModeProperty(false);
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(all, stream);
}

TEST_F(LineModeTest, SwitchingLineModeOnAgainDeliversTheRestAsLines) {
    LoopbackPeer peer([](int fd) { LoopbackPeer::SendAll(fd, "raw\r\nline two\r\nline three\r\n"); });
    socket.SetLineModeProperty(false);
    log.onDataAvailable = [&](TCustomWSocket&) {
        if (!socket.LineMode()) {
            char buffer[5];  // "raw\r\n"
            // std::max keeps a failed Receive's negative result from turning into a huge size_t in
            // the cast. The 5-byte buffer takes exactly "raw\r\n" before line mode is switched on.
            plain.append(buffer, static_cast<std::size_t>(std::max(socket.Receive(buffer, sizeof buffer), 0)));
            socket.SetLineModeProperty(true);
            return;
        }
        ReadOne();
    };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(plain, "raw\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"line two\r\n", "line three\r\n"}));
}

// The fixture is reused for both passes, so lines and events are cleared each time. In the abort
// pass the peer stays in ReadAll after sending, so the connection is still open and "xyz" stays
// unterminated in the socket's buffer until Abort.
TEST_F(LineModeTest, TheLastLineWithoutEndComesBeforeSessionClosedButNotAfterAbort) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "Abort" : "peer's close");
        lines.clear();
        log.events.clear();
        std::atomic<bool> sent{false};
        LoopbackPeer peer([&](int fd) {
            LoopbackPeer::SendAll(fd, "ok\r\nxyz");
            sent = true;
            if (abort)
                LoopbackPeer::ReadAll(fd);
        });
        ConnectTo(peer);
        // sent is atomic because the peer thread sets it while this thread reads it in the pump
        // condition.
        ASSERT_TRUE(PumpUntil([&] { return lines.size() == 1 && sent; }));
        if (abort) {
            PumpFor(50);  // "xyz" is in the layer's buffer
            socket.Abort();
        }
        ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
        // Abort drops the buffered "xyz". A close by the peer delivers it as a last line without
        // an end, and SessionClosed(0) must then be the very last event.
        const std::vector<std::string> expected =
            abort ? std::vector<std::string>{"ok\r\n"} : std::vector<std::string>{"ok\r\n", "xyz"};
        EXPECT_EQ(lines, expected);
        if (!abort) {
            EXPECT_EQ(log.events.back(), "SessionClosed(0)");
        }
    }
}

// The limit: a line may fill the buffer up to LineLimit bytes; one byte more
// fires OnLineLimitExceeded and, unless the handler raises the limit, the
// connection ends with 10040 and nothing is delivered.
TEST_F(LineModeTest, ALineAtTheLimitIsKeptAndOneByteOverEndsTheConnection) {
    // The peer sends 16 or 17 bytes, then waits on more so that "\r\n" comes only after the first
    // bytes have been buffered. The limit check therefore sees an unterminated line: 16 bytes fit
    // the limit, and 17 are reported as length 17 and end the session with 10040.
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        lines.clear();
        log.events.clear();
        socket.SetLineLimit(16);
        std::vector<int> reported;
        // The handler only records the length and leaves the bool argument as it is.
        socket.OnLineLimitExceeded = [&](void*, int length, bool&) { reported.push_back(length); };
        std::atomic<bool> more{false};
        LoopbackPeer peer([&](int fd) {
            LoopbackPeer::SendAll(fd, std::string(16 + static_cast<std::size_t>(extra), 'x'));
            while (!more)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            LoopbackPeer::SendAll(fd, "\r\n");
        });
        ConnectTo(peer);
        ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
        PumpFor(200);  // the first bytes are in the buffer, or the connection is gone
        more = true;
        ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
        if (extra == 0) {
            EXPECT_TRUE(reported.empty());
            EXPECT_EQ(lines, std::vector<std::string>{std::string(16, 'x') + "\r\n"});
        } else {
            EXPECT_EQ(reported, std::vector<int>{17});
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(log.Has("SessionClosed(10040)"));
        }
    }
}

// The handler raises the limit to the reported length plus 100, e.g. 20 bytes gives a limit of
// 120, so the later "yz\r\n" fits. clearData decides whether the 20 buffered bytes stay in front
// of it. Either way the session ends normally with code 0, not 10040.
TEST_F(LineModeTest, AHandlerThatRaisesTheLimitKeepsOrDropsTheBytesAsItSays) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep" : "drop");
        lines.clear();
        log.events.clear();
        socket.SetLineLimit(16);
        socket.OnLineLimitExceeded = [&](void*, int length, bool& clearData) {
            socket.SetLineLimit(length + 100);
            clearData = !keep;
        };
        std::atomic<bool> more{false};
        LoopbackPeer peer([&](int fd) {
            LoopbackPeer::SendAll(fd, std::string(20, 'x'));
            while (!more)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            LoopbackPeer::SendAll(fd, "yz\r\n");
        });
        ConnectTo(peer);
        ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
        PumpFor(200);
        more = true;
        ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
        EXPECT_EQ(lines, std::vector<std::string>{(keep ? std::string(20, 'x') : "") + "yz\r\n"});
        EXPECT_EQ(log.events.back(), "SessionClosed(0)");
    }
}

// A peer that sends without end: the buffer holds at most the limit plus
// one read, whatever the peer sends.
TEST_F(LineModeTest, AnEndlessLineNeverGrowsTheBufferBeyondTheLimitAndOneRead) {
    // The peer pushes 64 × 65536 = 4194304 bytes with no line end. The reported length must be
    // above LineLimit and at most LineLimit plus kMaxReadPerPass, which shows the limit is checked
    // after each read, before the buffer grows further.
    LoopbackPeer peer([](int fd) {
        for (int i = 0; i < 64; ++i)
            LoopbackPeer::SendAll(fd, std::string(65536, 'x'));
    });
    int reported = 0;
    socket.OnLineLimitExceeded = [&](void*, int length, bool&) { reported = length; };
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }, 20000));
    EXPECT_GT(reported, socket.LineLimit());
    EXPECT_LE(reported, socket.LineLimit() + TCustomLineWSocket::kMaxReadPerPass);
    EXPECT_TRUE(log.Has("SessionClosed(10040)"));
    EXPECT_TRUE(lines.empty());
}

// SendLine returns the byte count including the line end: "" gives 0 and sends nothing, "abc"
// gives 5, and "de" after SetLineEnd("\n") gives 3. The peer is joined before the check because
// received is written on its thread.
TEST_F(LineModeTest, SendLineSendsTheLineWithItsEndAndNothingForAnEmptyOne) {
    std::string received;
    LoopbackPeer peer([&](int fd) { received = LoopbackPeer::ReadAll(fd); });
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return log.Has("SessionConnected(0)"); }));
    EXPECT_EQ(socket.SendLine(""), 0);
    EXPECT_EQ(socket.SendLine("abc"), 5);
    socket.SetLineEnd("\n");
    EXPECT_EQ(socket.SendLine("de"), 3);
    socket.Close();
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    peer.Join();
    EXPECT_EQ(received, "abc\r\nde\n");
}

// An interactive peer: echo sends back what came, editing applies
// backspace and tab before lines are looked for. The peer types one byte at
// a time, so backspaces also erase bytes of earlier reads.
TEST_F(LineModeTest, EchoAndEditing) {
    struct Case {
        bool edit;
        std::string typed, line, echo;
    };
    // With editing on, a backspace removes the previous byte and is echoed as "\b \b". A tab pads
    // with spaces to the next multiple of 8, e.g. "ac" plus 6 spaces reaches column 8. With
    // editing off, backspace is kept in the line and echoed as typed. Extra backspaces on an empty
    // line echo nothing.
    const Case cases[] = {
        {false, "ab\bc\r\n", "ab\bc\r\n", "ab\bc\r\n"},
        {true, "ab\bc\td\r\n", "ac      d\r\n", "ab\b \bc      d\r\n"},
        // Erasing past the start of the line erases nothing more.
        {true, "xy\b\b\b\bz\r\n", "z\r\n", "xy\b \b\b \bz\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        lines.clear();
        log.events.clear();
        socket.SetLineEcho(true);
        socket.SetLineEdit(c.edit);
        std::string echo;
        LoopbackPeer peer([&](int fd) {
            SendByteByByte(fd, c.typed);
            echo = LoopbackPeer::ReadAll(fd);
        });
        ConnectTo(peer);
        // The local Close ends the peer's ReadAll, and Join makes sure echo has been fully written
        // before it is compared.
        ASSERT_TRUE(PumpUntil([&] { return lines.size() == 1; }));
        socket.Close();
        ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
        peer.Join();
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(echo, c.echo);
    }
}

TEST_F(LineModeTest, LineModeOffPassesEverythingThrough) {
    socket.SetLineModeProperty(false);
    // The pattern i*7 % 251 covers byte values 0 to 250, including NUL, "\r" and "\n", and 200000
    // bytes take several reads. Any line splitting while the mode is off would show as a mismatch
    // or as an entry in lines.
    std::string sent(200000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 % 251);
    LoopbackPeer peer([&](int fd) { LoopbackPeer::SendAll(fd, sent); });
    ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return Closed(); }));
    EXPECT_EQ(plain, sent);
    EXPECT_TRUE(lines.empty());
}

// ---- ReadLine -----------------------------------------------------------------

struct ReadLineTest : ::testing::Test {
    // release is atomic because peer threads poll it in Hold while the test thread sets it.
    // Holding keeps the peer from closing before the test is done.
    TWSocket socket;
    std::atomic<bool> release{false};

    // The temporary handler captures the local connected flag by reference, so it is removed again
    // before the function returns. ASSERT_TRUE here returns only from this helper, not from the
    // calling test.
    void ConnectTo(const LoopbackPeer& peer) {
        socket.SetAddr("127.0.0.1");
        socket.SetPort(peer.PortText());
        bool connected = false;
        socket.OnSessionConnected = [&](void*, std::uint16_t) { connected = true; };
        socket.Connect();
        ASSERT_TRUE(PumpUntil([&] { return connected; }));
        socket.OnSessionConnected = nullptr;
    }
    void Hold() {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// ReadLine consumes the lines itself, so foreignEvents stays at 0 while it runs. Line mode was off
// before and is off again afterwards, and the unterminated "plain" then reaches the application's
// own OnDataAvailable.
TEST_F(ReadLineTest, ReadsLineByLineAndGivesBackTheHandlerAndMode) {
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::SendAll(fd, "220 ready\r\n");
        EXPECT_EQ(LoopbackPeer::ReadAll(fd, 6), "HELO\r\n");
        SendByteByByte(fd, "250 one\r\n250 two\r\nplain");
        Hold();
    });
    ConnectTo(peer);
    int foreignEvents = 0;
    socket.OnDataAvailable = [&](void*, std::uint16_t) { ++foreignEvents; };
    std::string line;
    EXPECT_TRUE(socket.ReadLine(5, line));
    EXPECT_EQ(line, "220 ready\r\n");
    socket.SendLine("HELO");
    EXPECT_TRUE(socket.ReadLine(5, line));
    EXPECT_EQ(line, "250 one\r\n");
    EXPECT_TRUE(socket.ReadLine(5, line));
    EXPECT_EQ(line, "250 two\r\n");
    EXPECT_FALSE(socket.LineMode());
    // What follows belongs to the application's own handler again.
    EXPECT_TRUE(PumpUntil([&] { return foreignEvents > 0; }));
    release = true;
    socket.Abort();
}

// A handler that answers the first line by reading the next ones with
// ReadLine, inside its own event: each line once, in order.
TEST_F(ReadLineTest, AHandlerMayReadTheNextLinesItself) {
    // The 50 ms pause makes "BEGIN\r\n" arrive alone, so the handler's first event has only that
    // line. The later lines are then already buffered when its ReadLine calls run.
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::SendAll(fd, "BEGIN\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LoopbackPeer::SendAll(fd, "a\r\nb\r\nEND\r\nafter\r\n");
        Hold();
    });
    ConnectTo(peer);
    std::vector<std::string> seen;
    socket.SetLineModeProperty(true);
    socket.OnDataAvailable = [&](void*, std::uint16_t) {
        std::string line = socket.ReceiveStr();
        seen.push_back("event " + line);
        if (line != "BEGIN\r\n")
            return;
        // The loop stops at "END\r\n", which is not recorded, or when ReadLine fails. "after" then
        // arrives as a fresh event, and line mode stays on because it was on before.
        while (socket.ReadLine(5, line) && line != "END\r\n")
            seen.push_back("read " + line);
    };
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 4; }));
    PumpFor(100);
    EXPECT_EQ(seen, (std::vector<std::string>{"event BEGIN\r\n", "read a\r\n", "read b\r\n", "event after\r\n"}));
    EXPECT_TRUE(socket.LineMode());
    release = true;
    socket.Abort();
}

// The peer sends "part", then blocks in Hold until release and sends "tail" only after it.
TEST_F(ReadLineTest, ATimeOutGivesThePartialLineAndAClosedConnectionTheLastOne) {
    LoopbackPeer peer([&](int fd) {
        LoopbackPeer::SendAll(fd, "part");
        Hold();
        LoopbackPeer::SendAll(fd, "tail");
    });
    ConnectTo(peer);
    std::string line;
    const auto start = std::chrono::steady_clock::now();
    // A wait of -500 must last at least 450 ms, which leaves slack for the timer, and yields the
    // unterminated bytes with a false result.
    EXPECT_FALSE(socket.ReadLine(-500, line));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_EQ(line, "part");
    release = true;
    EXPECT_TRUE(socket.ReadLine(10, line));
    EXPECT_EQ(line, "tail");  // no end: the peer closed after it
    EXPECT_EQ(socket.State(), wsClosed);
}

// An empty OnError handler is installed before the call. ReadLine fails and also clears the string
// it was given.
TEST_F(ReadLineTest, NotConnectedIsReportedAndTerminationEndsTheWait) {
    std::string line = "stale";
    socket.OnError = [&](void*) {};
    EXPECT_FALSE(socket.ReadLine(1, line));
    EXPECT_EQ(line, "");

    LoopbackPeer peer([&](int) { Hold(); });
    ConnectTo(peer);
    // The message-pump hook sets Terminated on the first pass, so ReadLine(30) must give up long
    // before 20 seconds pass.
    socket.SetOnMessagePumpProperty([&](void*) { socket.SetTerminatedProperty(true); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.ReadLine(30, line));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    release = true;
    socket.Abort();
}

}  // namespace
