// The HTTP client's authentication against scripted servers: which request
// carries which credentials, when a request is sent again, and when the
// challenge becomes the answer.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "HttpTestSupport.h"
#include "ScriptedNtlm.h"
#include "ScriptedHttpServer.h"
#include "http/THttpCli.h"
#include "http/auth/Base64.h"
#include "http/auth/HexText.h"
#include "http/auth/HttpChallenge.h"
#include "http/auth/Md5.h"
#include "http/auth/NtlmMessages.h"
#include "platform/MemoryStream.h"
#include "sockets/WSocketResolve.h"

using httptest::HttpEventLog;
using httptest::PumpFor;
using httptest::PumpUntil;
using testsupport::ScriptedHttpServer;
using Reply = ScriptedHttpServer::Reply;
using httptest::FromHex;
using httptest::HeaderValue;
using httptest::Utf16;

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nthe page";

std::string Challenge401(const std::string& challenges, const std::string& body = "denied") {
    std::string reply = "HTTP/1.0 401 Unauthorized\r\n";
    for (std::size_t start = 0; start < challenges.size();) {
        const auto end = std::min(challenges.find('\n', start), challenges.size());
        reply += "WWW-Authenticate: " + challenges.substr(start, end - start) + "\r\n";
        start = end + 1;
    }
    return reply + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BasicValue(const std::string& user, const std::string& password) {
    return "Basic " + Base64FromBytes(user + ":" + password);
}

struct AuthTest : ::testing::Test, httptest::RecordedClient {
    void SetUp() override {
        cli.Username = "user";
        cli.Password = "secret";
    }
    void Get(const std::string& url) { ASSERT_TRUE(RecordedClient::Get(url)) << testing::PrintToString(log.events); }
};

// A server that wants Basic: a challenge until the right credentials come.
ScriptedHttpServer::Handler BasicServer(const std::string& challenge = "Basic realm=\"site\"") {
    return [challenge](const std::string& request, int) {
        return Reply{HeaderValue(request, "Authorization") == BasicValue("user", "secret") ? kOk
                                                                                           : Challenge401(challenge)};
    };
}

TEST_F(AuthTest, BasicAnswersAChallengeAndKeepsOnlyTheFinalDocument) {
    ScriptedHttpServer server(BasicServer());
    Get(server.Url("/doc"));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << testing::PrintToString(log.events);
    EXPECT_EQ(HeaderValue(requests[0], "Authorization"), "");
    EXPECT_EQ(HeaderValue(requests[1], "Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(log.errCode, 0);
    EXPECT_EQ(Received(), "the page");
    // One request, one end: the first attempt never reached the ready state.
    EXPECT_EQ(log.Count("State(Ready)"), 1);
    EXPECT_EQ(log.Count("RequestDone(0)"), 1);
}

TEST_F(AuthTest, RefusedCredentialsEndWithTheSecondChallenge) {
    cli.Password = "wrong";
    ScriptedHttpServer server(BasicServer());
    Get(server.Url("/doc"));
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(cli.StatusCode(), 401);
    EXPECT_EQ(log.errCode, 0);
    EXPECT_EQ(Received(), "denied");
    EXPECT_EQ(cli.AuthorizationRequest(), std::vector<std::string>{"Basic realm=\"site\""});
}

TEST_F(AuthTest, PreemptiveBasicGoesWithTheFirstRequestAndIsNotRepeated) {
    cli.ServerAuth = httpAuthBasic;
    cli.Password = "wrong";
    ScriptedHttpServer server(BasicServer());
    Get(server.Url("/doc"));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(HeaderValue(server.Requests()[0], "Authorization"), BasicValue("user", "wrong"));
    EXPECT_EQ(cli.StatusCode(), 401);
}

TEST_F(AuthTest, CredentialsInTheUrlReplaceTheSettingsForThatRequest) {
    cli.Username.clear();
    cli.Password.clear();
    ScriptedHttpServer server(BasicServer());
    Get("http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/doc");
    EXPECT_EQ(cli.StatusCode(), 200);
    Get(server.Url("/doc"));  // without them: the challenge is the answer
    EXPECT_EQ(cli.StatusCode(), 401);
}

TEST_F(AuthTest, NoCredentialsOrADisabledSchemeLeaveTheChallengeUnanswered) {
    ScriptedHttpServer server(BasicServer());
    cli.SetOptions(THttpCliOptions().Include(httpoNoBasicAuth));
    Get(server.Url("/doc"));
    EXPECT_EQ(cli.StatusCode(), 401);
    cli.SetOptions(THttpCliOptions());
    cli.Password.clear();
    Get(server.Url("/doc"));
    EXPECT_EQ(cli.StatusCode(), 401);
    cli.Password = "secret";
    cli.OnBeforeAuth = [](void*, THttpAuthType type, bool proxy, const std::string& line, bool& allow) {
        allow = !(type == httpAuthBasic && !proxy && line == "Basic realm=\"site\"");
    };
    Get(server.Url("/doc"));
    EXPECT_EQ(cli.StatusCode(), 401);
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(AuthTest, AnAbortFromOnBeforeAuthEndsTheRequestOnce) {
    ScriptedHttpServer server(BasicServer());
    cli.OnBeforeAuth = [&](void*, THttpAuthType, bool, const std::string&, bool&) { cli.Abort(); };
    Get(server.Url("/doc"));
    PumpFor(200);
    EXPECT_EQ(log.errCode, httperror::Aborted);
    EXPECT_EQ(log.Count("RequestDone(3)"), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(AuthTest, APostSendsItsBodyAgainFromTheStart) {
    platform::TMemoryStream body("name=value");
    cli.SendStream = &body;
    ScriptedHttpServer server(BasicServer());
    cli.URL = server.Url("/form");
    cli.PostASync();
    ASSERT_TRUE(PumpUntil([&] { return log.done; }));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(requests[1].size() - 10), "name=value");
    EXPECT_EQ(cli.StatusCode(), 200);
}

// Credentials belong to the URL's origin: a relocation elsewhere goes
// without them, and that target's challenge stays unanswered.
TEST_F(AuthTest, CredentialsDoNotFollowARelocationToAnotherOrigin) {
    ScriptedHttpServer elsewhere(BasicServer());
    ScriptedHttpServer origin([&](const std::string&, int) {
        return Reply{"HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/x") + "\r\nContent-Length: 0\r\n\r\n"};
    });
    cli.ServerAuth = httpAuthBasic;
    Get(origin.Url("/doc"));
    EXPECT_EQ(HeaderValue(origin.Requests()[0], "Authorization"), BasicValue("user", "secret"));
    ASSERT_EQ(elsewhere.Requests().size(), 1u);
    EXPECT_EQ(HeaderValue(elsewhere.Requests()[0], "Authorization"), "");
    EXPECT_EQ(cli.StatusCode(), 401);
}

// ---- Digest ----

// The parameters of a Digest answer.
std::map<std::string, std::string> DigestParams(const std::string& value) {
    std::map<std::string, std::string> params;
    const auto challenges = ParseChallenges(value);
    if (challenges.size() == 1 && challenges[0].IsScheme("Digest"))
        for (const auto& [name, v] : challenges[0].Params)
            params[name] = v;
    return params;
}

std::string Md5Hex(const std::string& text) { return Md5ToHex(Md5Of(text)); }

// Checks a Digest answer the way a server does.
bool DigestAnswerIsRight(const std::string& request, const std::string& method, const std::string& password,
                         const std::string& nonce) {
    auto p = DigestParams(HeaderValue(request, "Authorization"));
    const std::string target = request.substr(request.find(' ') + 1, request.find(" HTTP/") - request.find(' ') - 1);
    if (p["uri"] != target || p["nonce"] != nonce)
        return false;
    std::string ha1 = Md5Hex(p["username"] + ":" + p["realm"] + ":" + password);
    if (p["algorithm"] == "MD5-sess")
        ha1 = Md5Hex(ha1 + ":" + nonce + ":" + p["cnonce"]);
    const std::string ha2 = Md5Hex(method + ":" + p["uri"]);
    const std::string expected = p["qop"].empty()
                                     ? Md5Hex(ha1 + ":" + nonce + ":" + ha2)
                                     : Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
    return p["response"] == expected;
}

struct DigestCase {
    const char* name;
    std::string challenges;  // header values, one per line
    bool answered;
};

const DigestCase kDigestCases[] = {
    {"QopAuth", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", opaque=\"o\"", true},
    {"NoQop", "Digest realm=\"r\", nonce=\"n1\"", true},
    {"MD5Sess", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5-sess", true},
    {"DigestBeatsBasicInEitherOrder", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\nBasic realm=\"r\"", true},
    {"DigestBeatsBasicInOneLine", "Basic realm=\"r\", Digest realm=\"r\", nonce=\"n1\", qop=auth", true},
    {"AuthIntOnly", "Digest realm=\"r\", nonce=\"n1\", qop=\"auth-int\"", false},
    {"OtherAlgorithm", "Digest realm=\"r\", nonce=\"n1\", algorithm=SHA-512-256", false},
    {"NoRealm", "Digest nonce=\"n1\"", false},
    {"UnclosedQuote", "Digest realm=\"r, nonce=\"n1\"", false},
};

class DigestAuth : public AuthTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestAuth, AnswersWhatCanBeAnswered) {
    const DigestCase& c = GetParam();
    ScriptedHttpServer server([&](const std::string& request, int) {
        const bool right = DigestAnswerIsRight(request, "GET", "secret", "n1");
        return Reply{right ? kOk : Challenge401(c.challenges)};
    });
    Get(server.Url("/dir/a b.txt?q=\"1\""));
    EXPECT_EQ(cli.StatusCode(), c.answered ? 200 : 401);
    EXPECT_EQ(server.Requests().size(), c.answered ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Challenges, DigestAuth, ::testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTest, DigestQuotesTheUserNameAndCountsTheNonce) {
    cli.Username = "a \"quoted\\\" user";
    ScriptedHttpServer server([&](const std::string& request, int index) {
        if (index == 0)
            return Reply{Challenge401("Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"")};
        return Reply{DigestAnswerIsRight(request, "GET", "secret", "n1") ? kOk : Challenge401("Basic realm=\"x\"")};
    });
    Get(server.Url("/"));
    EXPECT_EQ(cli.StatusCode(), 200);
    const auto p = DigestParams(HeaderValue(server.Requests()[1], "Authorization"));
    EXPECT_EQ(p.at("username"), "a \"quoted\\\" user");
    EXPECT_EQ(p.at("nc"), "00000001");
    EXPECT_EQ(cli.AuthDigestInfo().Nc, 1);
}

TEST_F(AuthTest, AStaleNonceIsAnsweredWithTheNewOne) {
    ScriptedHttpServer server([&](const std::string& request, int index) {
        if (index == 0)
            return Reply{Challenge401("Digest realm=\"r\", nonce=\"old\", qop=\"auth\"")};
        if (index == 1)
            return Reply{Challenge401("Digest realm=\"r\", nonce=\"new\", qop=\"auth\", stale=true")};
        return Reply{DigestAnswerIsRight(request, "GET", "secret", "new") ? kOk : Challenge401("Basic realm=\"x\"")};
    });
    Get(server.Url("/"));
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(cli.StatusCode(), 200);
}

// A server that calls every nonce stale gets a bounded number of answers.
TEST_F(AuthTest, AnEndlessRoundOfChallengesEndsWithTheChallenge) {
    ScriptedHttpServer server([&](const std::string&, int index) {
        return Reply{Challenge401("Digest realm=\"r\", nonce=\"n" + std::to_string(index) + "\", stale=true")};
    });
    Get(server.Url("/"));
    EXPECT_EQ(cli.StatusCode(), 401);
    EXPECT_EQ(log.errCode, 0);
    EXPECT_LE(server.Requests().size(), 10u);
    EXPECT_GE(server.Requests().size(), 3u);
}

// ---- Proxies ----

TEST_F(AuthTest, ProxyCredentialsGoToTheProxyOnly) {
    cli.ProxyUsername = "puser";
    cli.ProxyPassword = "psecret";
    // A server that is no proxy but asks for proxy credentials gets none.
    ScriptedHttpServer direct([](const std::string&, int) {
        return Reply{"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                     "Content-Length: 0\r\n\r\n"};
    });
    Get(direct.Url("/"));
    EXPECT_EQ(direct.Requests().size(), 1u);
    EXPECT_EQ(cli.StatusCode(), 407);

    ScriptedHttpServer proxy([](const std::string& request, int) {
        if (HeaderValue(request, "Proxy-Authorization") != BasicValue("puser", "psecret"))
            return Reply{"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                         "Content-Length: 0\r\n\r\n"};
        return Reply{HeaderValue(request, "Authorization") == BasicValue("user", "secret")
                         ? kOk
                         : Challenge401("Basic realm=\"site\"")};
    });
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy.Port());
    Get("http://origin.test/doc");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].substr(0, 31), "GET http://origin.test/doc HTTP");
    EXPECT_EQ(HeaderValue(requests[0], "Proxy-Authorization"), "");
    EXPECT_EQ(HeaderValue(requests[2], "Proxy-Authorization"), BasicValue("puser", "psecret"));
    EXPECT_EQ(cli.StatusCode(), 200);
}

// ---- NTLM ----

// The published example's challenge.
const std::string kType2 = Base64FromBytes(httptest::NtlmExampleChallenge());

Reply NtlmChallenge(const std::string& token) {
    return Reply{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + token +
                     "\r\nContent-Length: 6\r\nConnection: keep-alive\r\n\r\ndenied",
                 false};
}

// The exact type 1 and type 3 messages of an exchange at level 0: the
// responses of the published NTLMv1 example, every name where it belongs.
TEST_F(AuthTest, NtlmHandshakeOnOneConnectionWithExactMessages) {
    cli.Username = "Domain\\User";
    cli.Password = "Password";
    cli.ServerAuth = httpAuthNtlm;
    std::string type2 = *Base64ToBytes(kType2);
    type2[22] = static_cast<char>(0x82);  // clear the session security flag (0x00080000)
    ScriptedHttpServer server([&](const std::string&, int index) {
        if (index == 0)
            return NtlmChallenge("NTLM " + Base64FromBytes(type2));
        return Reply{kOk};
    });
    Get(server.Url("/ntlm"));
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(server.Connections(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(HeaderValue(requests[0], "Authorization"), "NTLM TlRMTVNTUAABAAAAB4IAAAAAAAAgAAAAAAAAACAAAAA=");
    EXPECT_EQ(HeaderValue(requests[0], "Connection"), "Keep-alive");
    const std::string value = HeaderValue(requests[1], "Authorization");
    ASSERT_EQ(value.substr(0, 5), "NTLM ");
    const std::string type3 = *Base64ToBytes(value.substr(5));
    const std::string workstation = Utf16(LocalHostName());
    const std::size_t lm = 64 + 12 + 8 + workstation.size();
    std::string header = FromHex("4e544c4d53535000" "03000000");
    auto field = [](std::size_t length, std::size_t offset) {
        std::string f(8, '\0');
        f[0] = f[2] = static_cast<char>(length);
        for (int i = 0; i < 4; ++i)
            f[4 + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        return f;
    };
    header += field(24, lm) + field(24, lm + 24) + field(12, 64) + field(8, 76) + field(workstation.size(), 84) +
              field(0, lm + 48) + FromHex("05820000");
    EXPECT_EQ(HexLower(type3), HexLower(header + Utf16("Domain") + Utf16("User") + workstation +
                                        FromHex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13") +
                                        FromHex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94")));
}

TEST_F(AuthTest, NtlmPostSendsItsBodyOnlyWithTheAuthenticateMessage) {
    platform::TMemoryStream body("name=value");
    cli.SendStream = &body;
    cli.SetRequestVer("1.1");
    ScriptedHttpServer server([&](const std::string& request, int) {
        if (HeaderValue(request, "Authorization").substr(0, 9) == "NTLM TlRM" &&
            HeaderValue(request, "Authorization").size() < 60)
            return NtlmChallenge("NTLM " + kType2);
        if (!HeaderValue(request, "Authorization").empty())
            return Reply{kOk};
        return NtlmChallenge("NTLM");
    });
    cli.URL = server.Url("/form");
    cli.PostASync();
    ASSERT_TRUE(PumpUntil([&] { return log.done; }));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(HeaderValue(requests[1], "Content-Length"), "0");
    EXPECT_EQ(requests[1].substr(requests[1].size() - 4), "\r\n\r\n");
    EXPECT_EQ(HeaderValue(requests[2], "Content-Length"), "10");
    EXPECT_EQ(requests[2].substr(requests[2].size() - 10), "name=value");
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(server.Connections(), 1);
}

// The whole handshake with a server or a proxy that checks the answer, at
// each compatibility level: one connection, and with a proxy the server's
// pre-emptive Basic waits until the proxy's negotiate message is through.
struct NtlmSideCase {
    const char* name;
    bool proxy;
    std::uint32_t level;
};

const NtlmSideCase kNtlmSides[] = {
    {"ServerLevel1", false, 1}, {"ServerLevel3", false, 3}, {"ProxyLevel0", true, 0},
    {"ProxyLevel2", true, 2},   {"ProxyLevel3", true, 3},
};

class NtlmSide : public AuthTest, public ::testing::WithParamInterface<NtlmSideCase> {};

TEST_P(NtlmSide, AuthenticatesOnOneConnection) {
    const NtlmSideCase& c = GetParam();
    cli.LmCompatLevel = c.level;
    (c.proxy ? cli.ProxyUsername : cli.Username) = "Domain\\User";
    (c.proxy ? cli.ProxyPassword : cli.Password) = "Password";
    (c.proxy ? cli.ProxyAuth : cli.ServerAuth) = httpAuthNtlm;
    if (c.proxy)
        cli.ServerAuth = httpAuthBasic;
    ScriptedHttpServer server(httptest::NtlmServer(c.proxy, "User", "Domain", "Password", kOk));
    if (c.proxy) {
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = std::to_string(server.Port());
    }
    Get(c.proxy ? "http://origin.test/doc" : server.Url("/doc"));
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(Received(), "the page");
    EXPECT_EQ(server.Connections(), 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    if (c.proxy) {
        EXPECT_EQ(HeaderValue(requests[0], "Authorization"), "");
        EXPECT_EQ(HeaderValue(requests[1], "Authorization"), BasicValue("user", "secret"));
        EXPECT_EQ(HeaderValue(requests[0], "Proxy-Connection"), "Keep-alive");
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, NtlmSide, ::testing::ValuesIn(kNtlmSides),
                         [](const auto& info) { return std::string(info.param.name); });

struct NtlmFailureCase {
    const char* name;
    std::string challenge;  // the answer to the negotiate message
    int status;
    std::uint16_t error;
    std::size_t requests;
};

const NtlmFailureCase kNtlmFailures[] = {
    {"DamagedChallenge", "NTLM TlRMTVNTUAACAAAADAAMAP//AAA=", 401, httperror::AuthChallengeUnreadable, 1},
    {"ChallengeNotBase64", "NTLM !!!!", 401, httperror::AuthChallengeUnreadable, 1},
    {"NoChallenge", "NTLM", 401, 0, 1},
    {"AuthenticateRefused", "NTLM " + kType2, 401, 0, 2},
};

class NtlmFailure : public AuthTest, public ::testing::WithParamInterface<NtlmFailureCase> {};

TEST_P(NtlmFailure, EndsCleanly) {
    const NtlmFailureCase& c = GetParam();
    cli.ServerAuth = httpAuthNtlm;
    ScriptedHttpServer server([&](const std::string& request, int) {
        const std::string value = HeaderValue(request, "Authorization");
        return NtlmChallenge(value.size() < 60 ? c.challenge : "NTLM");
    });
    Get(server.Url("/"));
    EXPECT_EQ(cli.StatusCode(), c.status);
    EXPECT_EQ(log.errCode, c.error);
    EXPECT_EQ(server.Requests().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Challenges, NtlmFailure, ::testing::ValuesIn(kNtlmFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
