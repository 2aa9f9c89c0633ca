// The proxy negotiations: an HTTP CONNECT tunnel and SOCKS 4, 4A and 5.
// A scripted peer on loopback plays the proxy and answers every message the
// client writes (CONNECT requests, SOCKS greetings, credentials, connect
// requests) with the next reply of the input; the same connection then
// carries the HTTP request through the tunnel, which the peer answers with
// the next reply again. So every byte of every proxy reply, and of what
// follows it, comes from the fuzzer. The request must end, with a result or
// a clean EHttpException, long before its time-out.
//
// Input: a settings byte, then the replies, separated by "|NEXT|".
//
// Settings bits 0-2: 0 CONNECT tunnel, 1 CONNECT tunnel with credentials,
// 2 SOCKS 4, 3 SOCKS 4A, 4 SOCKS 5, 5 SOCKS 5 with user name and password,
// 6 SOCKS 5 with the name resolved by the proxy, 7 both. Bit 3 HTTP/1.1,
// bits 4-5 the tunnel's authentication scheme (offered by the proxy, Basic,
// NTLM, Digest), bit 6 "Connection: Keep-Alive", bit 7 an https URL (the
// TLS handshake then meets the peer's bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ScriptedPeer.h"
#include "http/THttpCli.h"
#include "platform/MemoryStream.h"

namespace {

void RunRequest(fuzz::ScriptedPeer& aPeer, std::uint8_t aSettings) {
    platform::TMemoryStream received;
    THttpCli cli;
    cli.RcvdStream = &received;
    cli.Timeout = 30;
    cli.URL = std::string(aSettings & 128 ? "https" : "http") + "://fuzz.example/dir/doc.txt";
    const std::string port = std::to_string(aPeer.Port());
    const unsigned kind = aSettings & 7;
    if (kind < 2) {
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = port;
        cli.ProxyTunnel = true;
        if (kind == 1) {
            cli.ProxyUsername = "proxyuser";
            cli.ProxyPassword = "proxypassword";
        }
        cli.ProxyAuth = static_cast<THttpAuthType>((aSettings >> 4) & 3);
    } else {
        cli.SocksServer = "127.0.0.1";
        cli.SocksPort = port;
        cli.SocksLevel = kind == 2 ? "4" : kind == 3 ? "4A" : "5";
        if (kind == 5 || kind == 7) {
            cli.SocksAuthentication = socksAuthenticateUsercode;
            cli.SocksUsercode = "socksuser";
            cli.SocksPassword = "sockspassword";
        }
        cli.SocksRemoteLookup = kind >= 6;
    }
    if (aSettings & 8)
        cli.SetRequestVer("1.1");
    if (aSettings & 64)
        cli.Connection = "Keep-Alive";
    cli.SslVerifyPeer = false;
    std::string outcome;
    try {
        cli.Get();
        outcome = "status " + std::to_string(cli.StatusCode());
    } catch (const EHttpException& e) {
        outcome = e.what();
    }
    // KT_FUZZ_TRACE=1 shows how each input ended, to check what seeds reach.
    if (std::getenv("KT_FUZZ_TRACE"))
        std::fprintf(stderr, "%s, %zu bytes\n", outcome.c_str(), static_cast<std::size_t>(received.Size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static fuzz::ScriptedPeer* peer = [] {
        platform::HostResolver::SetCurrent(std::make_shared<fuzz::LoopbackResolver>());
        return new fuzz::ScriptedPeer(fuzz::ScriptedPeer::kConversation);
    }();
    peer->Play(aData, aSize, [&](std::uint8_t aSettings) { RunRequest(*peer, aSettings); });
    return 0;
}
