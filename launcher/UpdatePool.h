// The update pass's requests, run side by side on the launcher's one loop.
//
// Each server (scheme, host and port) gets up to ConnectionsPerHost
// connections, one THttpCli each, speaking HTTP/1.1 and kept open from one
// request to the next; requests wait in a queue of their server in the
// order they were submitted and go to whichever connection is free. HEAD
// requests also go ahead, pipelined, on a connection that runs a HEAD (up
// to eight behind it), so that the checks of a whole release take about
// one round trip; a connection that drops them (it closes, or the order
// breaks) hands them back to the queue. Over https all connections share
// one TLS session cache, so only the first handshake to a server is a
// full one.
//
// Promises:
// - Every request submitted ends exactly once: its Done runs from the loop,
//   never from inside Submit or AbortAll, with the outcome or the reason it
//   was given up.
// - A request that moves fewer than SpeedLimit bytes (header and body) in
//   SpeedTime seconds is given up, so a silent or trickling server, and a
//   connection that never comes up, cost at most that long.
// - A server that cannot be reached (its name does not resolve, it refuses
//   or never accepts the connection, the TLS handshake fails) fails every
//   request queued for it at once, with the same reason, instead of each
//   one trying again (Result::hostUnreachable).
// - A GET's document goes to its stream only from a 2xx answer; error
//   pages and the bodies of relocations are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/THttpCli.h"
#include "platform/Stream.h"
#include "platform/ThreadLoop.h"
#include "sockets/TSslSessionCache.h"

namespace launcher {

class UpdatePool {
public:
    struct Settings {
        std::size_t connectionsPerHost = 6;
        std::uint64_t speedLimit = 1;  // bytes that must move ...
        std::uint32_t speedTime = 30;  // ... in this many seconds
        std::string caFile;            // https: the CAs to trust, "" for the system's
    };

    struct Request {
        THttpRequest method = httpHEAD;  // httpHEAD or httpGET
        std::string url;
        platform::TStream* document = nullptr;  // GET: where the body goes (not owned)
        std::uint64_t maxBytes = 0;             // GET: a longer body is refused; 0 for no limit
        // GET: continue a document whose first resumeFrom bytes the stream
        // holds, if it is still the one whose Last-Modified date is ifRange.
        std::int64_t resumeFrom = 0;
        std::string ifRange;

        static Request Head(std::string url) {
            Request request;
            request.url = std::move(url);
            return request;
        }
        static Request Get(std::string url, platform::TStream* document = nullptr, std::uint64_t maxBytes = 0) {
            Request request;
            request.method = httpGET;
            request.url = std::move(url);
            request.document = document;
            request.maxBytes = maxBytes;
            return request;
        }
    };

    struct Result {
        std::uint16_t error = 0;  // 0 when an answer came (of any status)
        int status = 0;
        std::string reason;        // the answer's reason phrase, or why the request failed
        std::string lastModified;  // the final answer's "Last-Modified:" line, without blanks around it
        bool resumed = false;      // the body continued the document at resumeFrom
        std::int64_t bytes = 0;    // body bytes of the final answer
        bool tooLarge = false;     // given up for passing maxBytes
        bool hostUnreachable = false;
    };
    // Must not throw: the pool runs it from a client's event.
    using Done = std::function<void(const Result&)>;

    explicit UpdatePool(Settings settings);
    ~UpdatePool();
    UpdatePool(const UpdatePool&) = delete;
    UpdatePool& operator=(const UpdatePool&) = delete;

    void Submit(Request request, Done done);
    // Gives up every queued and running request with reason.
    void AbortAll(const std::string& reason);

    // Requests submitted and not yet ended.
    std::size_t Pending() const { return pending_; }
    // Connections made so far (not reused ones), of them those that
    // resumed a TLS session, and requests ended.
    std::size_t ConnectionsMade() const { return connectionsMade_; }
    std::size_t SessionsResumed() const { return sessionsResumed_; }
    std::size_t RequestsEnded() const { return requestsEnded_; }

private:
    struct Job {
        Request request;
        Done done;
        std::string host;
    };
    struct Slot;
    struct Host {
        std::vector<std::unique_ptr<Slot>> slots;
        std::deque<Job> queue;
        std::string unreachable;  // why, once it could not be reached
    };

    static bool Running(const Slot& slot);
    Slot& NewSlot(const std::string& host);
    void Dispatch(const std::string& host);
    void Start(Slot& slot, Job job);
    void FillAhead(Slot& slot);
    void FillAllAhead();
    void Finish(Slot& slot, std::uint16_t error);
    void GiveUp(Job job, const std::string& reason, std::uint16_t error, bool hostUnreachable);
    void HostUnreachable(const std::string& host, const std::string& reason);
    void DeliverDeferred();
    void CheckSpeed();
    void HandleMessage(platform::LoopMessage& message);

    Settings settings_;
    std::shared_ptr<TSslSessionCache> sessions_ = std::make_shared<TSslSessionCache>();
    std::map<std::string, Host> hosts_;
    std::vector<std::pair<Job, Result>> deferred_;
    platform::SinkId sink_ = 0;
    bool deliveryPosted_ = false;
    std::size_t pending_ = 0;
    std::size_t connectionsMade_ = 0;
    std::size_t sessionsResumed_ = 0;
    std::size_t requestsEnded_ = 0;
};

}  // namespace launcher
