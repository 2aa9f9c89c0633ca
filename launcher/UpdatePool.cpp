#include "launcher/UpdatePool.h"

#include <utility>

#include "http/SplitUrl.h"
#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "platform/TickCount.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/SslErrors.h"

namespace launcher {

namespace {

constexpr std::uint32_t kDeliverMessage = platform::kFirstUserMessage;
constexpr std::uint32_t kFillAheadMessage = platform::kFirstUserMessage + 1;
// HEAD requests a connection carries ahead of the one it runs: enough that
// a few connections take a whole release's checks in one round trip.
constexpr std::size_t kAheadDepth = 8;
constexpr std::uintptr_t kSpeedTimer = 1;
constexpr std::uint32_t kSpeedCheckInterval = 1000;

// scheme://host:port of a URL: requests to it may share connections.
std::string HostOf(const std::string& url) {
    std::string path, protocol, user, password, host, port;
    SplitUrl(url, path, protocol, user, password, host, port);
    if (port.empty())
        port = protocol == "https" ? "443" : "80";
    return protocol + "://" + host + ":" + port;
}

// Failures that say nothing about one file but about the way to its
// server: every other request to it would fail the same way.
bool IsReachFailure(std::uint16_t error) {
    using namespace platform;
    switch (error) {
    case WSAHOST_NOT_FOUND: case WSATRY_AGAIN: case WSANO_RECOVERY: case WSANO_DATA:
    case WSAECONNREFUSED: case WSAENETUNREACH: case WSAEHOSTUNREACH: case WSAENETDOWN:
    case WSAEHOSTDOWN: case WSAETIMEDOUT: case WSAEADDRNOTAVAIL:
        return true;
    default:
        return IsSslError(error) && error != sslerror::Truncated && error != sslerror::ProtocolError;
    }
}

}  // namespace

// One connection: a client and the request it runs.
struct UpdatePool::Slot {
    std::string host;
    THttpCli cli;
    std::optional<Job> job;
    Result result;
    bool connected = false;      // this request reached its server
    bool newConnection = false;  // the connection is being made
    std::uint64_t moved = 0;     // header and body bytes of this request
    std::int64_t bodyBytes = 0;  // body bytes of the current answer
    std::string abortReason;     // why the pool gave it up
    std::uint16_t abortError = 0;
    std::deque<Job> ahead;  // HEAD requests that went ahead on the connection, in order
    struct Sample {
        std::uint32_t tick;
        std::uint64_t moved;
    };
    std::deque<Sample> samples;
};

// A request that has ended already waits for its end to be delivered: an
// abort now would report it a second time, at once.
bool UpdatePool::Running(const Slot& slot) {
    return slot.job && slot.abortReason.empty() && slot.cli.State() != httpReady;
}

UpdatePool::UpdatePool(Settings settings) : settings_(std::move(settings)) {
    if (settings_.connectionsPerHost == 0)
        settings_.connectionsPerHost = 1;
    platform::ThreadLoop& loop = platform::ThreadLoop::Current();
    sink_ = loop.CreateSink([this](platform::LoopMessage& message) { HandleMessage(message); });
    loop.SetTimer(sink_, kSpeedTimer, kSpeedCheckInterval);
}

UpdatePool::~UpdatePool() {
    platform::ThreadLoop::Current().DestroySink(sink_);
    for (auto& [name, host] : hosts_) {
        for (auto& slot : host.slots) {
            slot->cli.OnRequestDone = nullptr;
            slot->cli.RcvdStream = nullptr;
        }
    }
}

void UpdatePool::HandleMessage(platform::LoopMessage& message) {
    if (message.msg == kDeliverMessage)
        DeliverDeferred();
    else if (message.msg == kFillAheadMessage)
        FillAllAhead();
    else if (message.msg == platform::kTimerMessage)
        CheckSpeed();
}

UpdatePool::Slot& UpdatePool::NewSlot(const std::string& host) {
    auto slot = std::make_unique<Slot>();
    Slot& s = *slot;
    s.host = host;
    THttpCli& cli = s.cli;
    cli.SetRequestVer("1.1");
    cli.Agent = "Mozilla/3.0 (compatible)";
    cli.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    cli.FollowRelocation = true;
    cli.LocationChangeMaxCount = 5;
    cli.SslCaFile = settings_.caFile;
    cli.SslSessionCache = sessions_;
    cli.OnStateChange = [this, &s](void*) {
        if (s.cli.State() == httpDnsLookup) {
            ++connectionsMade_;
            s.newConnection = true;
        }
    };
    cli.OnSessionConnected = [this, &s](void*) {
        if (s.cli.State() != httpConnected)
            return;
        s.connected = true;
        if (std::exchange(s.newConnection, false)) {
            if (s.cli.CtrlSocket().SslSessionReused())
                ++sessionsResumed_;
            // Its request goes out once this event is over: what may go
            // ahead of it, after that.
            platform::ThreadLoop::Post(sink_, kFillAheadMessage);
        }
    };
    // Every answer, each hop of a relocation too, brings its own version
    // line or none: a file never takes another one's.
    cli.OnHeaderBegin = [&s](void*) { s.result.lastModified.clear(); };
    cli.OnHeaderData = [&s](void*) {
        const std::string& line = s.cli.LastResponse();
        s.moved += line.size() + 2;
        if (line.find("Last-Modified:") != std::string::npos)
            s.result.lastModified = std::string(platform::TrimBlanks(line));
    };
    cli.OnDocBegin = [this, &s](void*) {
        s.bodyBytes = 0;
        if (!s.job || s.job->request.method != httpGET)
            return;
        const Request& request = s.job->request;
        const int status = s.cli.StatusCode();
        const bool document = status >= 200 && status < 300;
        s.cli.RcvdStream = document ? request.document : nullptr;
        if (!document || request.resumeFrom <= 0 || !request.document)
            return;
        s.result.resumed = status == 206 && s.cli.ContentRangeBegin == std::to_string(request.resumeFrom);
        if (status == 206 && !s.result.resumed) {
            s.abortReason = "the server sent another part of the file than the one asked for";
            s.cli.Abort();
        } else if (!s.result.resumed) {
            request.document->SetSize(0);  // the whole document follows
            request.document->Seek(0, platform::TSeekOrigin::soBeginning);
        }
    };
    cli.OnDocData = [&s](void*, const void*, int length) {
        s.moved += static_cast<std::uint64_t>(length);
        s.bodyBytes += length;
        const std::uint64_t limit = s.job ? s.job->request.maxBytes : 0;
        if (limit > 0 && static_cast<std::uint64_t>(s.bodyBytes) > limit && s.abortReason.empty()) {
            s.abortReason = "the answer is larger than " + std::to_string(limit) + " bytes";
            s.result.tooLarge = true;
            s.cli.Abort();
        }
    };
    cli.OnBeforeHeaderSend = [&s](void*, const std::string&, std::vector<std::string>& lines) {
        if (s.job && s.job->request.resumeFrom > 0 && !s.job->request.ifRange.empty())
            lines.push_back("If-Range: " + s.job->request.ifRange);
    };
    cli.OnRequestDone = [this, &s](void*, THttpRequest, std::uint16_t error) { Finish(s, error); };
    hosts_[host].slots.push_back(std::move(slot));
    return s;
}

void UpdatePool::Submit(Request request, Done done) {
    ++pending_;
    const std::string name = HostOf(request.url);
    Job job{std::move(request), std::move(done), name};
    Host& host = hosts_[name];
    if (!host.unreachable.empty()) {
        GiveUp(std::move(job), host.unreachable, platform::WSAEHOSTUNREACH, true);
        return;
    }
    host.queue.push_back(std::move(job));
    Dispatch(name);
}

void UpdatePool::Dispatch(const std::string& name) {
    Host& host = hosts_[name];
    // A connection first reads the answers it is owed.
    for (auto& slot : host.slots) {
        if (!slot->job && slot->cli.State() == httpReady && !slot->ahead.empty()) {
            Job job = std::move(slot->ahead.front());
            slot->ahead.pop_front();
            Start(*slot, std::move(job));
        }
    }
    while (!host.queue.empty()) {
        Slot* free = nullptr;
        for (auto& slot : host.slots) {
            if (!slot->job && slot->cli.State() == httpReady) {
                free = slot.get();
                break;
            }
        }
        if (!free && host.slots.size() >= settings_.connectionsPerHost)
            return;
        Slot& slot = free ? *free : NewSlot(name);
        Job job = std::move(host.queue.front());
        host.queue.pop_front();
        Start(slot, std::move(job));
    }
}

void UpdatePool::Start(Slot& slot, Job job) {
    slot.job = std::move(job);
    slot.result = Result{};
    slot.connected = false;
    slot.moved = 0;
    slot.bodyBytes = 0;
    slot.abortReason.clear();
    slot.abortError = 0;
    slot.samples.assign(1, {platform::GetTickCount(), 0});
    const Request& request = slot.job->request;
    THttpCli& cli = slot.cli;
    cli.URL = request.url;
    cli.RcvdStream = nullptr;
    cli.ContentRangeBegin = request.resumeFrom > 0 ? std::to_string(request.resumeFrom) : "";
    cli.ContentRangeEnd.clear();
    try {
        if (request.method == httpGET)
            cli.GetASync();
        else
            cli.HeadASync();
    } catch (const std::exception& e) {
        Job failed = std::move(*slot.job);
        slot.job.reset();
        GiveUp(std::move(failed), e.what(), httperror::Aborted, false);
        return;
    }
    FillAhead(slot);
}

// Checks that wait for their server go ahead on a connection that runs one
// (pipelining): over a long way they all take one round trip, not one each.
void UpdatePool::FillAhead(Slot& slot) {
    if (!slot.job || slot.job->request.method != httpHEAD)
        return;
    Host& host = hosts_[slot.host];
    while (slot.ahead.size() < kAheadDepth && !host.queue.empty() && host.queue.front().request.method == httpHEAD &&
           slot.cli.HeadAhead(host.queue.front().request.url)) {
        slot.ahead.push_back(std::move(host.queue.front()));
        host.queue.pop_front();
    }
}

void UpdatePool::FillAllAhead() {
    for (auto& [name, host] : hosts_) {
        for (auto& slot : host.slots)
            FillAhead(*slot);
    }
}

void UpdatePool::Finish(Slot& slot, std::uint16_t error) {
    if (!slot.job)
        return;  // the end of an abort that the pool made for no request
    Job job = std::move(*slot.job);
    slot.job.reset();
    slot.cli.RcvdStream = nullptr;
    Result result = std::move(slot.result);
    result.status = slot.cli.StatusCode();
    result.bytes = slot.bodyBytes;
    result.error = error;
    if (!slot.abortReason.empty()) {
        result.error = slot.abortError ? slot.abortError : httperror::Aborted;
        result.reason = slot.abortReason;
    } else if (error == 0) {
        result.reason = slot.cli.ReasonPhrase();
    } else if (error >= 10000 && !IsSslError(error)) {
        result.reason = SocketErrorText(error);
    } else {
        result.reason = slot.cli.ReasonPhrase() + " (error " + std::to_string(error) + ")";
    }
    const bool reach = !slot.connected && (IsReachFailure(result.error) || slot.abortError == platform::WSAETIMEDOUT);
    // The connection dropped what went ahead on it (it closed, or broke
    // the order): those requests wait for any connection again.
    if (!slot.ahead.empty() && slot.cli.HeadsAhead() != slot.ahead.size()) {
        Host& owner = hosts_[slot.host];
        for (auto it = slot.ahead.rbegin(); it != slot.ahead.rend(); ++it)
            owner.queue.push_front(std::move(*it));
        slot.ahead.clear();
    }
    result.hostUnreachable = reach;
    --pending_;
    ++requestsEnded_;
    const std::string host = slot.host;
    if (reach)
        HostUnreachable(host, result.reason);
    // The next request goes out first: this one's handler may do much
    // (unpack an archive) before it returns.
    Dispatch(host);
    if (job.done)
        job.done(result);
}

void UpdatePool::GiveUp(Job job, const std::string& reason, std::uint16_t error, bool hostUnreachable) {
    Result result;
    result.error = error;
    result.reason = reason;
    result.hostUnreachable = hostUnreachable;
    deferred_.emplace_back(std::move(job), std::move(result));
    if (!deliveryPosted_)
        deliveryPosted_ = platform::ThreadLoop::Post(sink_, kDeliverMessage);
}

void UpdatePool::HostUnreachable(const std::string& name, const std::string& reason) {
    Host& host = hosts_[name];
    if (host.unreachable.empty())
        host.unreachable = reason;
    while (!host.queue.empty()) {
        Job job = std::move(host.queue.front());
        host.queue.pop_front();
        GiveUp(std::move(job), reason, platform::WSAEHOSTUNREACH, true);
    }
}

void UpdatePool::DeliverDeferred() {
    deliveryPosted_ = false;
    auto ended = std::move(deferred_);
    deferred_.clear();
    for (auto& [job, result] : ended) {
        --pending_;
        ++requestsEnded_;
        if (job.done)
            job.done(result);
    }
}

void UpdatePool::AbortAll(const std::string& reason) {
    for (auto& [name, host] : hosts_) {
        while (!host.queue.empty()) {
            Job job = std::move(host.queue.front());
            host.queue.pop_front();
            GiveUp(std::move(job), reason, httperror::Aborted, false);
        }
        for (auto& slot : host.slots) {
            for (Job& job : slot->ahead)
                GiveUp(std::move(job), reason, httperror::Aborted, false);
            slot->ahead.clear();
            if (Running(*slot)) {
                slot->abortReason = reason;
                slot->cli.Abort();
            }
        }
    }
}

// Sliding window: the sample kept at the front is the newest one that is
// at least SpeedTime old, so the bytes since then are what moved in the
// last SpeedTime seconds.
void UpdatePool::CheckSpeed() {
    const std::uint32_t now = platform::GetTickCount();
    const std::uint32_t window = settings_.speedTime * 1000;
    for (auto& [name, host] : hosts_) {
        for (auto& slot : host.slots) {
            if (!Running(*slot))
                continue;
            auto& samples = slot->samples;
            samples.push_back({now, slot->moved});
            while (samples.size() >= 2 && now - samples[1].tick >= window)
                samples.pop_front();
            if (now - samples.front().tick < window || slot->moved - samples.front().moved >= settings_.speedLimit)
                continue;
            slot->abortReason = slot->connected ? "less than " + std::to_string(settings_.speedLimit) + " bytes in " +
                                                      std::to_string(settings_.speedTime) + " seconds"
                                                : "no connection within " + std::to_string(settings_.speedTime) +
                                                      " seconds";
            slot->abortError = slot->connected ? httperror::Timeout : static_cast<std::uint16_t>(platform::WSAETIMEDOUT);
            slot->cli.Abort();
        }
    }
}

}  // namespace launcher
