// The response side of the HTTP client: a scripted peer on loopback answers
// each request with the next response of the input, so every byte the
// client reads (status line, header lines, framing, chunks, relocations,
// challenges, coded bodies) comes from the fuzzer. The request must end,
// with a result or a clean EHttpException, long before its time-out.
//
// Input: a settings byte, then the responses, separated by "|NEXT|". The
// peer closes the connection after each response (a request without a
// response left gets the close alone) and writes its port for "@PORT@",
// so relocations may name it; an https hop gets the next response as the
// answer to its TLS handshake. Every host name resolves to 127.0.0.1.
//
// Settings bits: 0 HEAD instead of GET, 1 HTTP/1.1, 2 content coding,
// 3 credentials, 4 through the peer as proxy, 5 relocations not followed,
// 6 at most one relocation, 7 "Connection: Keep-Alive".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ScriptedPeer.h"
#include "http/ContentDecoders.h"
#include "http/THttpCli.h"
#include "platform/MemoryStream.h"

namespace {

void RunRequest(fuzz::ScriptedPeer& aPeer, std::uint8_t aSettings) {
    platform::TMemoryStream received;
    THttpCli cli;
    cli.RcvdStream = &received;
    cli.Timeout = 30;
    const std::string peer = "127.0.0.1:" + std::to_string(aPeer.Port());
    cli.URL = "http://" + peer + "/dir/doc.txt";
    if (aSettings & 2)
        cli.SetRequestVer("1.1");
    if (aSettings & 4)
        cli.SetOptions(cli.Options().Include(httpoEnableContentCoding));
    if (aSettings & 8) {
        cli.Username = "user";
        cli.Password = "password";
    }
    if (aSettings & 16) {
        cli.URL = "http://fuzz.example/dir/doc.txt";
        cli.Proxy = "127.0.0.1";
        cli.ProxyPort = std::to_string(aPeer.Port());
        if (aSettings & 8) {
            cli.ProxyUsername = "proxyuser";
            cli.ProxyPassword = "proxypassword";
        }
    }
    cli.FollowRelocation = !(aSettings & 32);
    if (aSettings & 64)
        cli.LocationChangeMaxCount = 1;
    if (aSettings & 128)
        cli.Connection = "Keep-Alive";
    try {
        if (aSettings & 1)
            cli.Head();
        else
            cli.Get();
    } catch (const EHttpException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static fuzz::ScriptedPeer* peer = [] {
        platform::HostResolver::SetCurrent(std::make_shared<fuzz::LoopbackResolver>());
        RegisterContentDecoders();
        return new fuzz::ScriptedPeer;
    }();
    peer->Play(aData, aSize, [&](std::uint8_t aSettings) { RunRequest(*peer, aSettings); });
    return 0;
}
