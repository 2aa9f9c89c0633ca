#include "platform/AsyncHostLookup.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/SocketErrors.h"

namespace platform {

namespace {

// One question to the resolver, and the lookups waiting for its answer.
struct Job {
    std::vector<std::uintptr_t> handles;
    bool reverse = false;
    std::string name;
    std::uint32_t address = 0;
    // The resolver current when the lookup was started; held so that a test
    // replacing it meanwhile cannot pull it away from under the worker.
    std::shared_ptr<HostResolver> resolver;

    bool AsksTheSameAs(const Job& other) const {
        return reverse == other.reverse && resolver == other.resolver &&
               (reverse ? address == other.address : name == other.name);
    }
};

// A handle from its start until it is taken or cancelled.
struct Entry {
    SinkId sink = 0;  // 0 while parked
    std::uint32_t msg = 0;
    bool finished = false;
    int error = 0;
    HostRecord record;
};

struct LookupService {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::shared_ptr<Job>> running;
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

// Posts the completion of a finished entry; false when its sink is gone.
bool PostCompletion(std::uintptr_t handle, const Entry& entry) {
    const auto lParam = static_cast<std::intptr_t>(entry.error & 0xFFFF) << 16;
    return ThreadLoop::Post(entry.sink, entry.msg, handle, lParam);
}

// Called with the lock held. Posting under the lock means a Cancel or a
// Redirect either comes first or finds the completion already queued.
void Deliver(LookupService& service, std::uintptr_t handle, int error, const HostRecord& record) {
    auto it = service.known.find(handle);
    if (it == service.known.end())
        return;  // cancelled while it ran: the result is dropped
    Entry& entry = it->second;
    entry.finished = true;
    entry.error = error;
    entry.record = record;
    if (entry.sink != 0 && !PostCompletion(handle, entry))
        service.known.erase(it);  // the sink is gone: nobody will take the result
}

void WorkerLoop() {
    LookupService& service = Service();
    std::unique_lock lock(service.mutex);
    while (!service.queue.empty()) {
        std::shared_ptr<Job> job = std::move(service.queue.front());
        service.queue.pop_front();
        service.running.push_back(job);
        lock.unlock();
        HostRecord record;
        const int error = RunLookup(*job, record);
        lock.lock();
        std::erase(service.running, job);
        for (const std::uintptr_t handle : job->handles)
            Deliver(service, handle, error, record);
        // A replaced resolver is destroyed here, not under the lock.
        lock.unlock();
        job.reset();
        lock.lock();
    }
    --service.workers;
    service.idle.notify_all();
}

// A job that already asks what job asks, waiting or running.
std::shared_ptr<Job> SameQuestion(const LookupService& service, const Job& job) {
    const auto same = [&](const std::shared_ptr<Job>& other) { return other->AsksTheSameAs(job); };
    if (auto it = std::find_if(service.running.begin(), service.running.end(), same); it != service.running.end())
        return *it;
    if (auto it = std::find_if(service.queue.begin(), service.queue.end(), same); it != service.queue.end())
        return *it;
    return nullptr;
}

std::uintptr_t Start(SinkId sink, std::uint32_t msg, Job job, int& error) {
    job.resolver = HostResolver::Current();
    LookupService& service = Service();
    std::lock_guard lock(service.mutex);
    const std::uintptr_t handle = ++service.lastHandle;
    service.known.emplace(handle, Entry{sink, msg, false, 0, {}});
    if (const std::shared_ptr<Job> same = SameQuestion(service, job)) {
        same->handles.push_back(handle);
        error = 0;
        return handle;
    }
    job.handles.push_back(handle);
    service.queue.push_back(std::make_shared<Job>(std::move(job)));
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

// Takes back a completion of handle that waits in the calling thread's loop.
void TakeBackQueued(std::uintptr_t handle, const Entry& entry) {
    ThreadLoop::Current().RemoveMessages([&](const LoopMessage& m) {
        return m.sink == entry.sink && m.msg == entry.msg && m.wParam == handle;
    });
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
    std::shared_ptr<Job> dropped;  // destroyed after the lock is released, like the worker's resolver
    {
        std::lock_guard lock(service.mutex);
        auto it = service.known.find(handle);
        if (it == service.known.end())
            return false;
        entry = std::move(it->second);
        service.known.erase(it);
        for (auto job = service.queue.begin(); job != service.queue.end(); ++job) {
            if (std::erase((*job)->handles, handle) == 0)
                continue;
            if ((*job)->handles.empty()) {
                dropped = std::move(*job);  // nobody waits for it any more: it never runs
                service.queue.erase(job);
            }
            break;
        }
    }
    // Only a finished lookup has posted its completion; if the sink belongs
    // to this thread, the record may still wait in this thread's queue.
    if (entry.finished && entry.sink != 0)
        TakeBackQueued(handle, entry);
    return true;
}

bool AsyncHostLookup::Redirect(std::uintptr_t handle, SinkId sink, std::uint32_t msg) {
    LookupService& service = Service();
    std::unique_lock lock(service.mutex);
    auto it = service.known.find(handle);
    if (it == service.known.end())
        return false;
    Entry& entry = it->second;
    const Entry old{entry.sink, entry.msg, entry.finished, 0, {}};
    entry.sink = sink;
    entry.msg = msg;
    if (entry.finished && sink != 0 && !PostCompletion(handle, entry))
        service.known.erase(it);
    lock.unlock();
    if (old.finished && old.sink != 0 && old.sink != sink)
        TakeBackQueued(handle, old);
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
