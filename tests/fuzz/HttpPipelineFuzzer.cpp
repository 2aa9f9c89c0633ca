// HEAD requests that went ahead on one connection (pipelining) reading
// fuzzed answers: the first check runs, up to four more go ahead behind
// it, and each is then run in turn. The answers of all of them are the
// input's first response, one stream of bytes the scripted peer sends on
// the connection before it closes it; whatever the bytes are, every request
// ends exactly once, long before its time-out, and nothing that went ahead
// is left over at the end.
//
// Input: a settings byte (bits 0-1: how many go ahead, less one; bit 2: the
// second request is a GET instead of the HEAD that went ahead), then the
// responses, separated by "|NEXT|" (those after the first answer requests
// made on new connections, when the first connection broke the order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Pump.h"
#include "ScriptedPeer.h"
#include "http/THttpCli.h"

namespace {

void RunPipeline(fuzz::ScriptedPeer& aPeer, std::uint8_t aSettings) {
    THttpCli cli;
    cli.SetRequestVer("1.1");
    int ends = 0;
    cli.OnRequestDone = [&](void*, THttpRequest, std::uint16_t) { ++ends; };
    const std::string base = "http://127.0.0.1:" + std::to_string(aPeer.Port()) + "/f";
    // A request that cannot start (an answer left a header property that
    // cannot be sent, such as a Content-Range value) ends at once.
    const auto start = [&](const std::string& url, bool get) {
        cli.URL = url;
        try {
            if (get)
                cli.GetASync();
            else
                cli.HeadASync();
        } catch (const EHttpException&) {
            ++ends;
        }
    };
    start(base + "0", false);
    // The first header goes out once the connection is up.
    testsupport::PumpUntil([&] { return ends > 0 || cli.State() == httpWaitingHeader; }, 5000);
    const int ahead = (aSettings & 3) + 1;
    for (int i = 1; i <= ahead; ++i)
        cli.HeadAhead(base + std::to_string(i));
    for (int i = 1; i <= ahead; ++i) {
        if (!testsupport::PumpUntil([&] { return ends == i; }, 20000))
            std::abort();  // a request that never ended
        start(base + std::to_string(i), i == 1 && (aSettings & 4));
    }
    if (!testsupport::PumpUntil([&] { return ends == ahead + 1; }, 20000))
        std::abort();
    testsupport::PumpFor(1);
    if (ends != ahead + 1 || cli.HeadsAhead() != 0)
        std::abort();  // an end reported twice, or answers left owed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static fuzz::ScriptedPeer* peer = [] {
        platform::HostResolver::SetCurrent(std::make_shared<fuzz::LoopbackResolver>());
        return new fuzz::ScriptedPeer;
    }();
    peer->Play(aData, aSize, [&](std::uint8_t aSettings) { RunPipeline(*peer, aSettings); });
    return 0;
}
