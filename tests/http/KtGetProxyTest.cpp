// kt-get through scripted proxies: what goes to the proxy and what goes
// through it to the destination (never the proxy's credentials), the name
// left to the proxy to resolve, the traced negotiation, and refusals.
#include <gtest/gtest.h>

#include <string>

#include "Command.h"
#include "LoopbackPeer.h"
#include "ScriptedHttpServer.h"
#include "ScriptedNtlm.h"
#include "http/auth/Base64.h"

using testsupport::LoopbackPeer;
using testsupport::RunCommand;
using testsupport::ScriptedHttpServer;
using testsupport::ShellQuote;
using Reply = ScriptedHttpServer::Reply;

namespace {

const std::string kDoc = "the destination's document\n";
const std::string kDocReply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kDoc.size()) + "\r\n\r\n" + kDoc;

testsupport::CommandResult KtGet(const std::string& arguments) {
    return RunCommand(ShellQuote(KT_GET_BINARY) + " " + arguments + " 2>&1");
}

// The tunnel: CONNECT with the proxy's credentials, then the request itself
// in origin form on the same connection, without them. The destination's
// name is never resolved here (it does not resolve at all).
TEST(KtGetProxy, TunnelCarriesTheRequestAndKeepsTheCredentialsForTheProxy) {
    ScriptedHttpServer proxy([](const std::string&, int index) {
        if (index == 0)
            return Reply{"HTTP/1.1 200 Connection established\r\n\r\n", false};
        return Reply{kDocReply};
    });
    const auto r = KtGet("-v -p -x " + proxy.Url("") + " -U user:secret -u alice:wonder http://dest.invalid:8080/doc");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kDoc), std::string::npos) << r.output;
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("CONNECT dest.invalid:8080 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("Proxy-Authorization: Basic " + Base64FromBytes("user:secret")), std::string::npos);
    EXPECT_EQ(requests[0].find("Authorization: Basic " + Base64FromBytes("alice:wonder")), std::string::npos);
    EXPECT_EQ(requests[1].rfind("GET /doc HTTP/1.0\r\n", 0), 0u) << requests[1];
    EXPECT_EQ(requests[1].find("Proxy-Authorization"), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find("Authorization: Basic " + Base64FromBytes("alice:wonder")), std::string::npos);
    // The trace shows the negotiation, with the credentials hidden.
    EXPECT_NE(r.output.find("* Proxy > CONNECT dest.invalid:8080 HTTP/1.1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("* Proxy > Proxy-Authorization: Basic [hidden"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("* Proxy < HTTP/1.1 200 Connection established"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(Base64FromBytes("user:secret")), std::string::npos) << r.output;
}

// NTLM with the proxy of a tunnel, which checks the type 3: pre-emptive
// (--ntlm) on one connection, and asked for (--anyauth) after a first
// refusal that closes the connection.
TEST(KtGetProxy, TunnelAnswersNtlm) {
    for (const char* scheme : {"--ntlm", "--anyauth"}) {
        SCOPED_TRACE(scheme);
        auto ntlm = httptest::NtlmServer(true, "User", "Domain", "Password", "HTTP/1.1 200 Connection established\r\n\r\n");
        ScriptedHttpServer proxy([&](const std::string& request, int index) {
            if (request.rfind("CONNECT ", 0) != 0)
                return Reply{kDocReply};
            Reply reply = ntlm(request, index);
            reply.close = reply.close && reply.bytes.rfind("HTTP/1.1 200", 0) != 0;  // the tunnel stays open
            return reply;
        });
        const auto r = KtGet(std::string(scheme) + " -p -x " + proxy.Url("") + " -U " +
                             ShellQuote("Domain\\User:Password") + " http://dest.invalid/doc");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(kDoc), std::string::npos) << r.output;
        const auto requests = proxy.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().find("Proxy-Authorization"), std::string::npos) << requests.back();
        if (std::string(scheme) == "--ntlm") {
            EXPECT_EQ(proxy.Connections(), 1);
        }
    }
}

TEST(KtGetProxy, TunnelRefusalsFail) {
    struct Case {
        std::string answer, says;
    } cases[] = {
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "Forbidden (error 21403)"},
        {"HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
         "Proxy Authentication Required (error 21407)"},
        {"garbage\r\n\r\n", "(error 21000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ScriptedHttpServer proxy([&](const std::string&, int) { return Reply{c.answer}; });
        const auto r = KtGet("-p -x " + proxy.Url("").substr(7) + " http://dest.invalid/doc");
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// A relocation from http to https through an HTTP proxy: without a tunnel
// the hop is refused (it would go to the proxy in the clear) and kt-get
// says that -p is what it needs; with -p the hop takes a tunnel of its own.
TEST(KtGetProxy, AnHttpsRelocationNeedsTheTunnelAndSaysSo) {
    const std::string relocation = "HTTP/1.0 302 Found\r\nLocation: https://dest.invalid/doc\r\n\r\n";
    ScriptedHttpServer plain([&](const std::string&, int) { return Reply{relocation}; });
    const auto refused = KtGet("-x " + plain.Url("") + " http://dest.invalid/doc");
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("kt-get: cannot follow the relocation to https://dest.invalid/doc: https through "
                                  "the HTTP proxy needs a tunnel; try again with -p (--proxytunnel)\n"),
              std::string::npos)
        << refused.output;
    ASSERT_EQ(plain.Requests().size(), 1u) << "nothing meant for https went to the proxy";
    EXPECT_EQ(plain.Requests()[0].rfind("GET http://dest.invalid/doc HTTP/1.0\r\n", 0), 0u) << plain.Requests()[0];

    ScriptedHttpServer tunnelling([&](const std::string& request, int) {
        if (request.rfind("CONNECT dest.invalid:443 ", 0) == 0)
            return Reply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
        if (request.rfind("CONNECT ", 0) == 0)
            return Reply{"HTTP/1.1 200 Connection established\r\n\r\n", false};
        return Reply{relocation};
    });
    const auto tunnelled = KtGet("-p -x " + tunnelling.Url("") + " http://dest.invalid/doc");
    EXPECT_EQ(tunnelled.exitCode, 1) << tunnelled.output;
    EXPECT_NE(tunnelled.output.find("Forbidden (error 21403)"), std::string::npos) << tunnelled.output;
    EXPECT_EQ(tunnelled.output.find("--proxytunnel"), std::string::npos) << tunnelled.output;
    ASSERT_FALSE(tunnelling.Requests().empty());
    EXPECT_EQ(tunnelling.Requests().back().rfind("CONNECT dest.invalid:443 HTTP/1.1\r\n", 0), 0u)
        << tunnelling.Requests().back();
}

// SOCKS 4A: the name goes to the proxy, which the test plays, then the
// request goes through it unchanged.
TEST(KtGetProxy, Socks4ALeavesTheNameToTheProxy) {
    std::string request, httpRequest;
    LoopbackPeer proxy([&](int fd) {
        request = LoopbackPeer::ReadAll(fd, 8 + 5 + 1 + 12 + 1);
        LoopbackPeer::SendAll(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
        httpRequest = LoopbackPeer::ReadAll(fd, 10);
        LoopbackPeer::SendAll(fd, kDocReply);
    });
    const auto r = KtGet("-v -x socks4a://alice@127.0.0.1:" + proxy.PortText() + " http://dest.invalid/doc");
    proxy.Join();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kDoc), std::string::npos) << r.output;
    EXPECT_EQ(request, std::string("\x04\x01\x00\x50\x00\x00\x00\x01" "alice\0dest.invalid\0", 8 + 5 + 1 + 12 + 1));
    EXPECT_EQ(httpRequest.rfind("GET /doc HTTP/1.0\r\n", 0), 0u) << httpRequest;
    EXPECT_NE(httpRequest.find("\r\nHost: dest.invalid\r\n"), std::string::npos) << httpRequest;
    EXPECT_NE(r.output.find("* Proxy > SOCKS4A connect to dest.invalid:80"), std::string::npos) << r.output;
}

TEST(KtGetProxy, BadProxyArgumentsAreRefused) {
    for (const char* proxy : {"ftp://127.0.0.1", "socks5://", "http://127.0.0.1:99999", "socks5://h:0x"}) {
        SCOPED_TRACE(proxy);
        EXPECT_EQ(KtGet(std::string("-x ") + proxy + " http://127.0.0.1/").exitCode, 2);
    }
    EXPECT_EQ(KtGet("-p -x socks5://127.0.0.1 http://127.0.0.1/").exitCode, 2);
}

}  // namespace
