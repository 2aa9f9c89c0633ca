// A receiving stream that fails while the body arrives must fail the
// request: the client may never report success for a document that it
// could not store whole.

#include <gtest/gtest.h>

#include "ScriptedHttpServer.h"
#include "http/THttpCli.h"
#include "platform/MemoryStream.h"

namespace {

// Refuses one write, the first that would take it past 100000 bytes (as a
// full disk that is freed again would).
class OnceFailingStream : public platform::TMemoryStream {
public:
    std::size_t Write(const void* aBuffer, std::size_t aCount) override {
        if (!failed_ && Size() + static_cast<std::int64_t>(aCount) > 100000) {
            failed_ = true;
            throw platform::EWriteError("Stream write error: No space left on device");
        }
        return TMemoryStream::Write(aBuffer, aCount);
    }

private:
    bool failed_ = false;
};

TEST(THttpCliStreamFailure, AFailedWriteFailsTheRequest) {
    std::string body;
    for (int i = 0; body.size() < 400000; ++i)
        body += std::to_string(i) + "\n";
    testsupport::ScriptedHttpServer server([&](const std::string&, int) {
        return testsupport::ScriptedHttpServer::Reply{
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body};
    });
    THttpCli cli;
    OnceFailingStream received;
    cli.RcvdStream = &received;
    cli.URL = server.Url("/file.bin");
    bool raised = false;
    try {
        cli.Get();
    } catch (const EHttpException& e) {
        raised = true;
        EXPECT_EQ(e.ErrorCode, 14);
        EXPECT_STREQ(e.what(), "Stream write error: No space left on device");
    }
    EXPECT_TRUE(raised) << "Get reported success with " << received.Size() << " of " << body.size()
                        << " bytes stored (RcvdCount " << cli.RcvdCount() << ")";
}

}  // namespace
