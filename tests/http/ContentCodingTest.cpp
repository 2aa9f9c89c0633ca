// Content coding against a scripted server: every coding decoded
// byte-exactly from bodies that gzip, python's zlib, brotli and zstd make
// at test time, bodies split anywhere, chains of codings, and damaged,
// truncated and explosive bodies that must end the request with an error.
#include <gtest/gtest.h>

#include <memory>

#include "Command.h"
#include "HttpTestSupport.h"
#include "NginxSite.h"
#include "ScriptedHttpServer.h"
#include "TempDir.h"
#include "http/ContentDecoders.h"
#include "http/THttpCli.h"
#include "http/THttpContCodHandler.h"
#include "platform/MemoryStream.h"

using httptest::HttpEventLog;
using httptest::PumpUntil;
using testsupport::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;

namespace {

bool HaveTool(const std::string& name) {
    return testsupport::RunCommand("command -v " + name).exitCode == 0;
}

// The document: text with repeats and noise, so that every coding has
// both matches and literals to encode; about 1.5 MB.
const std::string& Document() {
    // Built once per process by the static lambda, so every case encodes the same bytes: numbered
    // lines are appended until the text reaches 1,300,000 bytes, then 200,000 pseudo-random bytes
    // from seed 3. The second number varies by line; for i = 2 it is 15838 % 1000 = 838.
    static const std::string doc = [] {
        std::string text;
        const std::string noise = httptest::PseudoRandomBytes(200000, 3);
        for (int i = 0; text.size() < 1300000; ++i)
            text += "line " + std::to_string(i) + ": the quick brown fox " + std::to_string(i * 7919 % 1000) + "\n";
        return text + noise;
    }();
    return doc;
}

// Runs a shell pipeline with the file "in" (Input) as standard input and
// returns its standard output.
std::string Encode(const std::string& command, const std::string& input) {
    // The braces group the command, so a list or pipeline such as the one for GzipTwoMembers reads
    // the single redirected "in". The result is read from "out", and r.output appears only in the
    // failure message. EXPECT_EQ does not stop the test, so a failed command still returns
    // whatever "out" holds.
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "in", input);
    const auto r = testsupport::RunCommand("{ " + command + "; } <" + testsupport::ShellQuote(dir / "in") + " >" +
                                           testsupport::ShellQuote(dir / "out"));
    EXPECT_EQ(r.exitCode, 0) << command << ": " << r.output;
    return testsupport::ReadFile(dir / "out");
}

// Both bodies are sent as "deflate": zlib.compress gives the zlib format with a header and an
// Adler-32 trailer, while window bits of -15 give raw deflate with neither. The decoder must
// accept both forms.
const char* kZlib = "python3 -c 'import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))'";
const char* kRawDeflate =
    "python3 -c 'import sys,zlib; c=zlib.compressobj(6, zlib.DEFLATED, -15); "
    "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())'";

// SetUpTestSuite registers the decoders once, before any test of the suite runs. Each test starts
// with content coding enabled and a timeout of 10. Get asserts that the request ended in time, and
// prints the recorded events when it did not.
struct ClientFixture : ::testing::Test, httptest::RecordedClient {
    static void SetUpTestSuite() { RegisterContentDecoders(); }
    void SetUp() override {
        cli.Timeout = 10;
        cli.SetOptions(THttpCliOptions().Include(httpoEnableContentCoding));
    }
    void Get(const std::string& url) { ASSERT_TRUE(RecordedClient::Get(url)) << testing::PrintToString(log.events); }
};

// Without chunking, the reply carries a Content-Length and closes the connection. With chunking,
// the body goes out in 40000-byte chunks, each with a hex size line. A 100000-byte body gives
// chunks of 9c40, 9c40 and 4e20, followed by the terminating 0 chunk.
Reply Coded(const std::string& coding, const std::string& body, bool chunked = false) {
    if (!chunked)
        return Reply{"HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Encoding: " + coding + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 40000) {
        const std::string piece = body.substr(at, 40000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        reply += size + piece + "\r\n";
    }
    return Reply{reply + "0\r\n\r\n"};
}

// One row of the decoding suite. When the tool is not on PATH, the case is skipped rather than
// failed.
struct CodingCase {
    const char* name;
    const char* tool;       // needed to make the body
    const char* coding;     // Content-Encoding
    std::string command;    // the encoder, document on standard input
    std::size_t piece;      // the server's piece size (0: all at once)
    bool chunked;
};

// A nonzero piece makes the server send its reply in pieces of that many bytes, so coded data is
// cut at places unrelated to the coding's structure. GzipTwoMembers codes the first 700000 bytes
// and the rest as separate gzip members, so decoding must continue past the first member's
// trailer. The entry "identity,zstd" has no space after its comma.
const CodingCase kCodings[] = {
    {"Gzip", "gzip", "gzip", "gzip -c -9", 0, false},
    {"GzipInSmallPieces", "gzip", "gzip", "gzip -c -1", 1371, false},
    {"GzipChunked", "gzip", "gzip", "gzip -c", 0, true},
    {"GzipTwoMembers", "gzip", "gzip", "{ head -c 700000 | gzip -c; cat | gzip -c; }", 0, false},
    {"XGzip", "gzip", "x-gzip", "gzip -c", 0, false},
    {"DeflateZlib", "python3", "deflate", kZlib, 0, false},
    {"DeflateRaw", "python3", "deflate", kRawDeflate, 977, false},
    {"Brotli", "brotli", "br", "brotli -c", 0, false},
    {"BrotliInSmallPieces", "brotli", "br", "brotli -c -q 5", 1500, true},
    {"Zstd", "zstd", "zstd", "zstd -c -q", 0, false},
    {"ZstdInSmallPieces", "zstd", "zstd", "zstd -c -q -19", 1111, false},
    // Listed in the order applied: the last one is undone first.
    {"BrotliThenGzip", "brotli", "br, gzip", "brotli -c | gzip -c", 0, true},
    {"IdentityThenZstd", "zstd", "identity,zstd", "zstd -c -q", 0, false},
};

class Decoding : public ClientFixture, public ::testing::WithParamInterface<CodingCase> {};

// The decoded bytes must arrive both in the receive stream and through OnDocData. RcvdCount must
// equal the coded body's size, even for chunked replies, so it counts body bytes as they came off
// the wire: before decoding and without chunk framing.
TEST_P(Decoding, GivesTheDocumentByteForByte) {
    const CodingCase& c = GetParam();
    if (!HaveTool(c.tool))
        GTEST_SKIP() << c.tool << " is not installed";
    const std::string body = Encode(c.command, Document());
    ScriptedHttpServer server([&](const std::string&, int) { return Coded(c.coding, body, c.chunked); }, c.piece);
    std::string viaEvent;
    cli.OnDocData = [&](void*, const void* b, int n) { viaEvent.append(static_cast<const char*>(b), n); };
    Get(server.Url("/doc.txt"));
    ASSERT_EQ(log.errCode, 0) << cli.ReasonPhrase();
    EXPECT_EQ(cli.StatusCode(), 200);
    // Comparing with == keeps a failure from printing two 1.5 MB strings; the message gives only
    // the received size.
    EXPECT_TRUE(Received() == Document()) << "received " << received.Size() << " bytes";
    EXPECT_TRUE(viaEvent == Document());
    EXPECT_EQ(cli.RcvdCount(), static_cast<std::int64_t>(body.size()));
    EXPECT_NE(server.Requests()[0].find("\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"), std::string::npos);
}

// Each test is named after its case's name, so the names must stay unique and usable as gtest
// names.
INSTANTIATE_TEST_SUITE_P(Codings, Decoding, ::testing::ValuesIn(kCodings),
                         [](const auto& info) { return std::string(info.param.name); });

// A body changed after it was encoded.
std::string Damaged(std::string body, std::size_t at, char value) {
    // The body is taken by value, so the caller's encoded copy is left unchanged.
    body[at] = value;
    return body;
}

// The body is a function, so its encoder runs only when the case runs, after the tool check, and
// not during static initialisation. The field says holds text that must appear in the client's
// reason phrase.
struct HostileCase {
    const char* name;
    const char* coding;
    std::function<std::string()> body;
    const char* says;
};

std::string GzipOf(const std::string& s) { return Encode("gzip -c", s); }

// A gzip member ends with an 8-byte trailer: a CRC-32, then the input size. GzipWithoutTrailer
// drops exactly those 8 bytes, GzipBadCrc flips the low bit of the CRC's first byte, and
// GzipWrongSize overwrites a byte of the size. DeflateBadAdler flips the last byte of the zlib
// stream, which belongs to its Adler-32. Bomb's pipeline ignores its empty standard input and
// reads /dev/zero.
const HostileCase kHostile[] = {
    {"GzipDamaged", "gzip", [] { auto b = GzipOf(Document()); return Damaged(b, b.size() / 2, 'x'); }, "gzip"},
    {"GzipCutShort", "gzip", [] { auto b = GzipOf(Document()); return b.substr(0, b.size() - 3000); }, "gzip"},
    {"GzipWithoutTrailer", "gzip", [] { auto b = GzipOf(Document()); return b.substr(0, b.size() - 8); }, "ends early"},
    {"GzipBadCrc", "gzip", [] { auto b = GzipOf(Document()); return Damaged(b, b.size() - 8, b[b.size() - 8] ^ 1); },
     "CRC-32 mismatch"},
    {"GzipWrongSize", "gzip", [] { auto b = GzipOf(Document()); return Damaged(b, b.size() - 2, 9); }, "size mismatch"},
    {"NotGzipAtAll", "gzip", [] { return Document(); }, "no gzip header"},
    {"DeflateBadAdler", "deflate", [] { auto b = Encode(kZlib, Document()); return Damaged(b, b.size() - 1, b.back() ^ 1); },
     "Adler-32 mismatch"},
    // Brotli data carries no check value: only damage that breaks its syntax shows.
    {"NotBrotliAtAll", "br", [] { return httptest::PseudoRandomBytes(5000, 9); }, "br"},
    {"BrotliCutShort", "br", [] { auto b = Encode("brotli -c", Document()); return b.substr(0, b.size() / 2); }, "ends early"},
    {"ZstdCutShort", "zstd", [] { auto b = Encode("zstd -c -q", Document()); return b.substr(0, b.size() - 10); }, "ends early"},
    {"ZstdDamaged", "zstd", [] { auto b = Encode("zstd -c -q", Document()); return Damaged(b, 2, 0); }, "zstd"},
    // 50 MB of zeros compressed twice: a few hundred bytes that would expand a hundred-thousandfold.
    {"Bomb", "gzip, gzip", [] { return Encode("head -c 50000000 /dev/zero | gzip -c | gzip -c", ""); },
     "decompression bomb"},
};

class Hostile : public ClientFixture, public ::testing::WithParamInterface<HostileCase> {};

// The test requires all four tools for every case. The server sends in 4096-byte pieces. The
// request must end once, in Ready, with a decoding error whose reason names the case's text. The
// asynchronous pass is then repeated synchronously, where the same error must arrive as an
// exception.
TEST_P(Hostile, EndsTheRequestWithADecodingError) {
    const HostileCase& c = GetParam();
    for (const char* tool : {"gzip", "python3", "brotli", "zstd"})
        if (!HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    const std::string body = c.body();
    ScriptedHttpServer server([&](const std::string&, int) { return Coded(c.coding, body); }, 4096);
    Get(server.Url("/doc.txt"));
    EXPECT_EQ(log.errCode, httperror::ContentDecoding);
    EXPECT_NE(cli.ReasonPhrase().find(c.says), std::string::npos) << cli.ReasonPhrase();
    EXPECT_EQ(log.Count("State(Ready)"), 1);
    // Whatever was written before the error stays below 60 MiB, which also bounds the Bomb case.
    EXPECT_LT(received.Size(), 60 * 1024 * 1024);
    // The synchronous request raises it.
    cli.URL = server.Url("/doc.txt");
    try {
        cli.Get();
        ADD_FAILURE() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.ErrorCode, httperror::ContentDecoding);
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, Hostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// Request 0 has an unknown coding. Request 1 has a chain whose last-applied coding is unknown, so
// the gzip step under it is not undone either. Request 2 comes after coding is disabled, so gzip
// is not decoded and no Accept-Encoding is sent. Only the last request's error code is checked.
TEST_F(ClientFixture, UnknownCodingsAndDisabledCodingLeaveTheBodyAsItCame) {
    const std::string body = "not really compressed";
    ScriptedHttpServer server([&](const std::string&, int index) {
        return Coded(index == 0 ? "compress" : index == 1 ? "gzip, compress" : "gzip", body);
    });
    Get(server.Url("/a"));
    EXPECT_EQ(Received(), body);
    Get(server.Url("/b"));
    EXPECT_EQ(Received(), body);
    cli.SetOptions(THttpCliOptions());
    Get(server.Url("/c"));
    EXPECT_EQ(Received(), body);
    EXPECT_EQ(log.errCode, 0);
    EXPECT_EQ(server.Requests()[2].find("Accept-Encoding"), std::string::npos);
}

// With qualities, identity and * are refused with q=0, and x-gzip is listed last, also with q=0.
// With coding disabled, the header text is empty.
TEST_F(ClientFixture, OfferedCodingsAndQualities) {
    THttpContCodHandler& h = cli.ContentCodingHnd();
    EXPECT_EQ(h.HeaderText(), "gzip, deflate, br, zstd");
    cli.SetOptions(THttpCliOptions().Include(httpoEnableContentCoding).Include(httpoUseQuality));
    EXPECT_EQ(h.HeaderText(), "identity;q=0, *;q=0, gzip;q=1, deflate;q=1, br;q=1, zstd;q=1, x-gzip;q=0");
    cli.SetOptions(THttpCliOptions());
    EXPECT_EQ(h.HeaderText(), "");
    // A HEAD request never offers codings.
    cli.SetOptions(THttpCliOptions().Include(httpoEnableContentCoding));
    // An HTTP/1.0 reply with no length; the synchronous Head below waits for it.
    ScriptedHttpServer server([](const std::string&, int) { return Reply{"HTTP/1.0 200 OK\r\n\r\n"}; });
    cli.URL = server.Url("/");
    cli.Head();
    EXPECT_EQ(server.Requests()[0].find("Accept-Encoding"), std::string::npos);
}

// A request aborted in the middle of a coded body leaves no decoder waiting.
TEST_F(ClientFixture, AbortInTheMiddleOfACodedBody) {
    // The reply announces the full length but sends only half, and false keeps the connection
    // open, so the body never completes. Assigning OnDocData replaces the log's own handler. The
    // client is aborted once more than 100000 decoded bytes have arrived, unless it is already
    // Ready.
    const std::string body = GzipOf(Document());
    ScriptedHttpServer server([&](const std::string&, int) {
        return Reply{"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body.substr(0, body.size() / 2),
                     false};
    });
    cli.OnDocData = [&](void*, const void*, int) {
        if (received.Size() > 100000 && cli.State() != httpReady)
            cli.Abort();
    };
    Get(server.Url("/"));
    EXPECT_EQ(log.errCode, httperror::Aborted);
}

struct Decoded {
    std::string bytes;
    std::string error;  // empty on success
};

// Decodes body through the handler as the client does, in pieces of at
// most piece bytes.
Decoded DecodeInPieces(const std::string& coding, const std::string& body, std::size_t piece) {
    // The handler writes through the address of output, so it decodes into sink. Bytes decoded
    // before an exception stay in sink and are returned with the error. The piece size must be
    // positive, or the loop never advances; an empty body goes straight to Complete.
    platform::TMemoryStream sink;
    platform::TStream* output = &sink;
    THttpContCodHandler handler(&output, nullptr);
    handler.SetEnabled(true);
    handler.Prepare(coding);
    Decoded result;
    try {
        for (std::size_t at = 0; at < body.size(); at += piece)
            handler.WriteBuffer(body.data() + at, static_cast<int>(std::min(piece, body.size() - at)));
        handler.Complete();
    } catch (const EHttpContentCodingException& e) {
        result.error = e.what();
    }
    result.bytes = std::string(sink.Bytes());
    return result;
}

// A zstd body decodes alike however the network cuts it: each frame's magic
// number is read whole. libzstd alone would take a frame of its
// pre-standard versions only when its magic number came in one piece.
TEST(ZstdFrames, DecodeAlikeHoweverTheBodyIsCut) {
    // Outside ClientFixture, the decoders must be registered here.
    if (!HaveTool("zstd"))
        GTEST_SKIP() << "zstd is not installed";
    RegisterContentDecoders();
    const std::string frame = Encode("zstd -c -q", "hello zstd");
    // The lengths are given explicitly, because the literals hold NUL bytes that would otherwise
    // end them.
    const std::string skippable("\x50\x2a\x4d\x18\x03\0\0\0abc", 11);
    const std::string preStandard("\x26\xb5\x2f\xfd\x01\0\0\0", 8);
    const struct {
        const char* name;
        std::string body;
        std::string bytes;
        const char* error;  // part of the error, "" for success
    } cases[] = {
        {"one frame", frame, "hello zstd", ""},
        {"two frames", frame + frame, "hello zstdhello zstd", ""},
        {"a skippable frame first", skippable + frame, "hello zstd", ""},
        {"a pre-standard frame", preStandard, "", "holds no zstd frame"},
        {"a pre-standard frame second", frame + preStandard, "hello zstd", "holds no zstd frame"},
        {"half a magic number after a frame", frame + "\x28\xb5", "hello zstd", "ends early"},
    };
    // Each body is fed whole, then in 1-byte and in 3-byte pieces, so the cuts land inside frame
    // headers and magic numbers. The last two cases expect the first frame's bytes to be kept
    // alongside the error.
    for (const auto& c : cases) {
        for (const std::size_t piece : {c.body.size(), std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Decoded d = DecodeInPieces("zstd", c.body, piece);
            EXPECT_EQ(d.bytes, c.bytes);
            // An error of "" means the decoding must succeed with no message at all.
            if (*c.error)
                EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
            else
                EXPECT_EQ(d.error, "");
        }
    }
}

}  // namespace
