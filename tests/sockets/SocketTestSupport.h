// Helpers for the socket tests: pumping this thread's loop and recording a
// socket's events as readable lines.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Pump.h"
#include "sockets/TWSocket.h"

namespace sockettest {

using testsupport::PumpFor;
using testsupport::PumpUntil;

// Indexed by the TSocketState value, so the order of the names must follow the enum's order.
inline const char* StateName(TSocketState s) {
    static const char* names[] = {"Invalid",   "Opened",    "Bound",     "Connecting", "SocksConnected",
                                  "Connected", "Accepting", "Listening", "Closed"};
    return names[s];
}

// The socket's events, one line each, e.g. "SessionConnected(0)".
struct EventLog {
    std::vector<std::string> events;
    // When set, it replaces the default read-everything handler, and it must append to `received`
    // itself.
    std::function<void(TCustomWSocket&)> onDataAvailable;  // default: read everything

    void Attach(TCustomWSocket& s) {
        // Each handler logs one line of the form "Name(value)", so tests can compare event
        // sequences as strings.
        s.OnChangeState = [this](void*, TSocketState o, TSocketState n) {
            Add(std::string("ChangeState(") + StateName(o) + "," + StateName(n) + ")");
        };
        s.OnDnsLookupDone = [this](void*, std::uint16_t e) { Add("DnsLookupDone", e); };
        s.OnSessionConnected = [this](void*, std::uint16_t e) { Add("SessionConnected", e); };
        s.OnSessionClosed = [this](void*, std::uint16_t e) { Add("SessionClosed", e); };
        s.OnSessionAvailable = [this](void*, std::uint16_t e) { Add("SessionAvailable", e); };
        s.OnDataSent = [this](void*, std::uint16_t e) { Add("DataSent", e); };
        s.OnSendData = [this](void*, int n) { Add("SendData", n); };
        // The DataAvailable line is logged before any data is read.
        s.OnDataAvailable = [this, &s](void*, std::uint16_t e) {
            Add("DataAvailable", e);
            if (onDataAvailable) {
                onDataAvailable(s);
                return;
            }
            char buffer[65536];
            // Reads until Receive returns 0 or less, that is, until nothing is queued or an error
            // occurs.
            for (int n; (n = s.Receive(buffer, sizeof buffer)) > 0;)
                received.append(buffer, static_cast<std::size_t>(n));
        };
    }
    void Add(const std::string& line) { events.push_back(line); }
    // For example, Add("SessionClosed", 0) logs "SessionClosed(0)".
    void Add(const std::string& name, long long value) { Add(name + "(" + std::to_string(value) + ")"); }
    bool Has(const std::string& line) const {
        for (const auto& e : events)
            if (e == line)
                return true;
        return false;
    }
    // Counts exact matches only. A line with a different code in parentheses does not count.
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& e : events)
            n += e == line;
        return n;
    }
    // Receives the bytes read by the default handler and by any custom handler that appends to it.
    std::string received;
};

}  // namespace sockettest
