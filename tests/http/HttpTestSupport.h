// Helpers for the HTTP client tests: a recorder of the client's events and
// a pump for this thread's loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "http/THttpCli.h"
#include "platform/MemoryStream.h"
#include "Pump.h"

namespace httptest {

using testsupport::PumpFor;
using testsupport::PumpUntil;

inline const char* StateName(THttpState s) {
    static const char* names[] = {"Ready",        "NotConnected", "Connected",    "DnsLookup",
                                  "DnsLookupDone", "WaitingHeader", "WaitingBody", "BodyReceived",
                                  "WaitingProxyConnect", "Closing", "Aborting"};
    return names[s];
}

// The client's events as lines; consecutive document blocks count as one
// "DocData", so that how the bytes were split does not show.
struct HttpEventLog {
    std::vector<std::string> events;
    std::string body;
    bool done = false;
    int errCode = -1;

    void Attach(THttpCli& c) {
        c.OnStateChange = [this, &c](void*) { Add(std::string("State(") + StateName(c.State()) + ")"); };
        c.OnSessionConnected = [this](void*) { Add("SessionConnected"); };
        c.OnSessionClosed = [this](void*) { Add("SessionClosed"); };
        c.OnRequestHeaderBegin = [this](void*) { Add("RequestHeaderBegin"); };
        c.OnRequestHeaderEnd = [this](void*) { Add("RequestHeaderEnd"); };
        c.OnHeaderBegin = [this](void*) { Add("HeaderBegin"); };
        c.OnHeaderData = [this, &c](void*) { Add("HeaderData(" + c.LastResponse() + ")"); };
        c.OnHeaderEnd = [this](void*) { Add("HeaderEnd"); };
        c.OnDocBegin = [this](void*) { Add("DocBegin"); };
        c.OnDocData = [this](void*, const void* b, int n) {
            body.append(static_cast<const char*>(b), static_cast<std::size_t>(n));
            if (events.empty() || events.back() != "DocData")
                Add("DocData");
        };
        c.OnDocEnd = [this](void*) { Add("DocEnd"); };
        c.OnDataPush = [this, &c](void*, std::uint16_t) { Add("DataPush(" + c.LastResponse() + ")"); };
        c.OnDataPush2 = [this](void*) { Add("DataPush2"); };
        c.OnLocationChange = [this, &c](void*) { Add("LocationChange(" + c.Location + ")"); };
        c.OnRequestDone = [this](void*, THttpRequest, std::uint16_t e) {
            Add("RequestDone(" + std::to_string(e) + ")");
            done = true;
            errCode = e;
        };
    }
    void Add(const std::string& e) { events.push_back(e); }
    int Count(const std::string& e) const {
        int n = 0;
        for (const auto& x : events)
            n += x == e;
        return n;
    }
};

// A client with its events recorded and its document kept in memory,
// running one asynchronous GET after another.
struct RecordedClient {
    THttpCli cli;
    HttpEventLog log;
    platform::TMemoryStream received;

    RecordedClient() {
        log.Attach(cli);
        cli.RcvdStream = &received;
    }
    // Runs a GET to its end; false when it did not end in time.
    bool Get(const std::string& url, int timeoutMs = 30000) {
        log.done = false;
        received.SetSize(0);
        received.SetPosition(0);
        cli.URL = url;
        cli.GetASync();
        return PumpUntil([&] { return log.done; }, timeoutMs);
    }
    std::string Received() const { return std::string(received.Bytes()); }
};

// The value of a request's header line, or "" when it has none.
inline std::string HeaderValue(const std::string& request, const std::string& name) {
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const auto start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

// Bytes from hexadecimal text ("4e54...").
inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// ASCII text as UTF-16LE bytes.
inline std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

}  // namespace httptest
