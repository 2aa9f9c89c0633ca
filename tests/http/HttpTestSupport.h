// Helpers for the HTTP client tests: a recorder of the client's events and
// a pump for this thread's loop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "http/THttpCli.h"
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

}  // namespace httptest
