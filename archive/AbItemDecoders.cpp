#include "archive/AbItemDecoders.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace archive {

namespace {

// Enough items queued per thread that a thread finishing one finds the
// next waiting, however small the items are.
constexpr std::size_t kItemsPerThread = 16;

// Every thread's reader and every queued item's file is an open
// descriptor. They may take half of the process's limit: the rest is the
// program's (the archive, the item the loop names, its caller's own files).
std::size_t DescriptorBudget() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 512;
    if (limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX / 2;
    return static_cast<std::size_t>(limit.rlim_cur) / 2;
}

// Threads get at least two queued items each.
std::size_t Threads(int aWanted, std::size_t aBudget) {
    const std::size_t most = std::max<std::size_t>(aBudget / 3, 1);
    return std::min(static_cast<std::size_t>(std::max(aWanted, 1)), most);
}

std::size_t Window(std::size_t aThreads, std::size_t aBudget) {
    return std::clamp<std::size_t>(aBudget > aThreads ? aBudget - aThreads : 0, 2, kItemsPerThread * aThreads);
}

}  // namespace

TAbItemDecoders::TAbItemDecoders(int aThreads, std::unique_ptr<platform::TStream> aCallerReader,
                                 TOpenReader aOpenReader, TDecode aDecode)
    : openReader_(std::move(aOpenReader)), decode_(std::move(aDecode)), callerReader_(std::move(aCallerReader)) {
    const std::size_t budget = DescriptorBudget();
    const std::size_t threads = Threads(aThreads, budget);
    window_ = Window(threads, budget);
    for (std::size_t i = 1; i < threads; ++i)
        workers_.emplace_back([this] { Work(); });
}

TAbItemDecoders::~TAbItemDecoders() {
    std::map<int, std::shared_ptr<TJob>> dropped;  // their files close outside the lock
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [index, job] : jobs_)
            job->dropped = true;
        dropped.swap(jobs_);
    }
    jobQueued_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool TAbItemDecoders::HasRoom() {
    const std::lock_guard lock(mutex_);
    if (jobs_.size() <= window_ / 2)
        refilling_ = true;
    else if (jobs_.size() >= window_)
        refilling_ = false;
    return refilling_;
}

void TAbItemDecoders::Submit(int aIndex) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.emplace(aIndex, std::make_shared<TJob>());
    }
    jobQueued_.notify_one();
}

std::unique_ptr<platform::TTempFileStream> TAbItemDecoders::Take(int aIndex) {
    std::vector<std::shared_ptr<TJob>> dropped;  // their files close outside the lock
    std::unique_lock lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end() && it->first < aIndex; it = jobs_.erase(it)) {
        it->second->dropped = true;
        dropped.push_back(it->second);
    }
    const auto found = jobs_.find(aIndex);
    if (found == jobs_.end())
        return nullptr;
    const std::shared_ptr<TJob> job = found->second;
    jobs_.erase(found);
    if (!job->started)
        return nullptr;
    while (!job->done) {
        int index = 0;
        if (const std::shared_ptr<TJob> next = callerReader_ ? StartNextJob(index) : nullptr) {
            lock.unlock();
            Decode(*next, index, *callerReader_);
            lock.lock();
        } else {
            jobDone_.wait(lock, [&] { return job->done; });
        }
    }
    return std::move(job->file);
}

std::shared_ptr<TAbItemDecoders::TJob> TAbItemDecoders::StartNextJob(int& aIndex) {
    for (auto& [index, job] : jobs_)
        if (!job->started) {
            job->started = true;
            aIndex = index;
            return job;
        }
    return nullptr;
}

void TAbItemDecoders::Decode(TJob& aJob, int aIndex, platform::TStream& aReader) {
    const TAbProgressEvent stopWhenDropped = [&aJob](std::uint8_t, bool& aAbort) { aAbort = aJob.dropped; };
    std::unique_ptr<platform::TTempFileStream> file;
    try {
        file = decode_(aIndex, aReader, stopWhenDropped);
    } catch (...) {
        // Not reported here: without a file the loop decodes the item
        // itself, and reports what it meets in the item's turn.
    }
    {
        const std::lock_guard lock(mutex_);
        aJob.done = true;
        aJob.file = std::move(file);
    }
    // Only the loop waits for a job to be done.
    jobDone_.notify_one();
}

void TAbItemDecoders::Work() {
    std::unique_ptr<platform::TStream> reader;
    try {
        reader = openReader_();
    } catch (const std::exception&) {
        // Without a reader this worker takes no items; the loop decodes
        // what no worker starts.
    }
    if (!reader)
        return;
    for (;;) {
        std::shared_ptr<TJob> job;
        int index = 0;
        {
            std::unique_lock lock(mutex_);
            jobQueued_.wait(lock, [&] { return stopping_ || (job = StartNextJob(index)) != nullptr; });
            if (stopping_)
                return;
        }
        Decode(*job, index, *reader);
    }
}

}  // namespace archive
