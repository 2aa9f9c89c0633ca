#include "platform/AsyncHostLookup.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/SocketErrors.h"

namespace platform {

namespace {

struct Job {
    std::uintptr_t handle = 0;
    bool reverse = false;
    std::string name;
    std::uint32_t address = 0;
    // The resolver current when the lookup was started; held so that a test
    // replacing it meanwhile cannot pull it away from under the worker.
    std::shared_ptr<HostResolver> resolver;
};

// A handle from its start until it is taken or cancelled.
struct Entry {
    SinkId sink = 0;
    std::uint32_t msg = 0;
    bool finished = false;  // true once the completion was posted
    HostRecord record;
};

struct LookupService {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> queue;
    std::unordered_map<std::uintptr_t, Entry> known;
    std::uintptr_t lastHandle = 0;
    int workers = 0;
};

// Never destroyed: a worker still inside a slow lookup when the process
// exits must find it intact.
LookupService& Service() {
    static LookupService* service = new LookupService;
    return *service;
}

int RunLookup(const Job& job, HostRecord& record) {
    try {
        return job.reverse ? job.resolver->LookupAddress(job.address, record)
                           : job.resolver->LookupHost(job.name, record);
    } catch (...) {
        // An exception leaving a worker thread would end the process; the
        // requester hears of it as a failed lookup instead.
        record = HostRecord{};
        return WSANO_RECOVERY;
    }
}

// Called with the lock held.
void Deliver(LookupService& service, std::uintptr_t handle, int error, HostRecord&& record) {
    auto it = service.known.find(handle);
    if (it == service.known.end())
        return;  // cancelled while it ran: the result is dropped
    Entry& entry = it->second;
    entry.finished = true;
    entry.record = std::move(record);
    // Posting under the lock means a Cancel either comes first (and nothing
    // is posted) or finds the completion already queued and removes it.
    const auto lParam = static_cast<std::intptr_t>(error & 0xFFFF) << 16;
    if (!ThreadLoop::Post(entry.sink, entry.msg, handle, lParam))
        service.known.erase(it);  // the sink is gone: nobody will take the result
}

void WorkerLoop() {
    LookupService& service = Service();
    std::unique_lock lock(service.mutex);
    while (!service.queue.empty()) {
        Job job = std::move(service.queue.front());
        service.queue.pop_front();
        lock.unlock();
        HostRecord record;
        const int error = RunLookup(job, record);
        job.resolver.reset();  // a replaced resolver is destroyed here, not under the lock
        lock.lock();
        Deliver(service, job.handle, error, std::move(record));
    }
    --service.workers;
    service.idle.notify_all();
}

std::uintptr_t Start(SinkId sink, std::uint32_t msg, Job job, int& error) {
    job.resolver = HostResolver::Current();
    LookupService& service = Service();
    std::lock_guard lock(service.mutex);
    if (service.queue.size() >= AsyncHostLookup::kMaxQueued) {
        error = WSAENOBUFS;
        return 0;
    }
    const std::uintptr_t handle = ++service.lastHandle;
    job.handle = handle;
    service.known.emplace(handle, Entry{sink, msg, false, {}});
    service.queue.push_back(std::move(job));
    if (service.workers < AsyncHostLookup::kMaxWorkers) {
        try {
            std::thread(WorkerLoop).detach();
            ++service.workers;
        } catch (const std::system_error& e) {
            // With a worker running the lookup still gets its turn; with
            // none it would wait forever, so it does not start at all.
            if (service.workers == 0) {
                service.queue.pop_back();
                service.known.erase(handle);
                error = ErrnoToSocketError(e.code().value());
                return 0;
            }
        }
    }
    error = 0;
    return handle;
}

}  // namespace

std::uintptr_t AsyncHostLookup::StartHostLookup(SinkId sink, std::uint32_t msg, const std::string& name,
                                                int& error) {
    Job job;
    job.name = name;
    return Start(sink, msg, std::move(job), error);
}

std::uintptr_t AsyncHostLookup::StartAddressLookup(SinkId sink, std::uint32_t msg, std::uint32_t address,
                                                   int& error) {
    Job job;
    job.reverse = true;
    job.address = address;
    return Start(sink, msg, std::move(job), error);
}

bool AsyncHostLookup::Cancel(std::uintptr_t handle) {
    LookupService& service = Service();
    Entry entry;
    std::deque<Job> dropped;  // destroyed after the lock is released, like the worker's resolver
    {
        std::lock_guard lock(service.mutex);
        auto it = service.known.find(handle);
        if (it == service.known.end())
            return false;
        entry = std::move(it->second);
        service.known.erase(it);
        for (auto job = service.queue.begin(); job != service.queue.end(); ++job) {
            if (job->handle == handle) {
                dropped.push_back(std::move(*job));
                service.queue.erase(job);
                break;
            }
        }
    }
    // Only a finished lookup has posted its completion; if the sink belongs
    // to this thread, the record may still wait in this thread's queue.
    if (entry.finished) {
        ThreadLoop::Current().RemoveMessages([&](const LoopMessage& m) {
            return m.sink == entry.sink && m.msg == entry.msg && m.wParam == handle;
        });
    }
    return true;
}

bool AsyncHostLookup::TakeResult(std::uintptr_t handle, HostRecord& out) {
    LookupService& service = Service();
    std::lock_guard lock(service.mutex);
    auto it = service.known.find(handle);
    if (it == service.known.end() || !it->second.finished)
        return false;
    out = std::move(it->second.record);
    service.known.erase(it);
    return true;
}

std::size_t AsyncHostLookup::KnownCount() {
    LookupService& service = Service();
    std::lock_guard lock(service.mutex);
    return service.known.size();
}

bool AsyncHostLookup::WaitIdle(std::chrono::milliseconds timeout) {
    LookupService& service = Service();
    std::unique_lock lock(service.mutex);
    return service.idle.wait_for(lock, timeout, [&] { return service.workers == 0; });
}

}  // namespace platform
