// Decoding items on several threads while an extraction goes on in order.
//
// The extraction loop runs on the calling thread and stays what it is: it
// fires every event, asks every question, prepares every output path,
// names every file and reports every failure in archive order. Ahead of
// it, worker threads decode the items that need nothing from the calling
// thread (no password, no link, no folder) into nameless files of the base
// folder, each reading the archive through a stream of its own; each file
// is complete, mode and time included, so the loop only gives it its name
// (TTempFileStream::CommitAs). The calling thread is one of the decoding
// threads: rather than wait for an item a worker is still decoding, it
// decodes the next item no worker has started, the same way, through a
// reader of its own. With many small items that keeps every thread busy.
//
// Promises the loop builds on:
// - Every wait ends. Take waits only for an item a worker has started, and
//   only when there is no other item to decode meanwhile; an item no
//   thread has started yet is handed back (Take returns nullptr) and the
//   loop decodes it itself, as with one thread. So a worker that cannot
//   open its reader, or a pool slower than the loop, costs time, never a
//   hang or a failure of its own.
// - Failures are the loop's: an item whose decoding failed ahead of its
//   turn is handed back too, and the loop decodes it once more in its
//   turn. The events and the failure are then exactly those of one
//   thread, and a failure met only because the item was decoded ahead (a
//   disk that filled up with the items decoded in advance, a base folder
//   that could not be written in) does not fail the item. Only failing
//   items cost twice.
// - Bounded: at most Window (sixteen items per thread) items are submitted
//   and not yet taken, so open files and memory stay bounded whatever the
//   archive holds. Readers and queued files together keep to half of the
//   process's descriptor limit, which may cut both the window and the
//   number of threads.
// - Nothing left over: an item the loop passes over without taking it (not
//   confirmed, no overwrite, a failure before its turn) is dropped with its
//   file, and so is everything still queued when the pool goes. A worker
//   decoding a dropped item is told to stop (its decoder's progress event
//   aborts), so an abort does not wait for a large item to be finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/AbArchiveTypes.h"
#include "platform/Stream.h"
#include "platform/TempFileStream.h"

namespace archive {

class TAbItemDecoders {
public:
    // A new reader over the archive, for one worker; nullptr or an
    // exception when there can be none (the worker then takes no items).
    using TOpenReader = std::function<std::unique_ptr<platform::TStream>()>;
    // Decodes item aIndex from aReader into a new file and returns it, its
    // mode and time set; throws when it cannot. The decoder calls
    // aOnProgress as it goes; an abort there means the item is no longer
    // wanted. Called on any of the decoding threads.
    using TDecode = std::function<std::unique_ptr<platform::TTempFileStream>(
        int aIndex, platform::TStream& aReader, const TAbProgressEvent& aOnProgress)>;

    // aThreads decoding threads in all: the calling thread, which decodes
    // through aCallerReader, and aThreads - 1 workers.
    TAbItemDecoders(int aThreads, std::unique_ptr<platform::TStream> aCallerReader, TOpenReader aOpenReader,
                    TDecode aDecode);
    ~TAbItemDecoders();
    TAbItemDecoders(const TAbItemDecoders&) = delete;
    TAbItemDecoders& operator=(const TAbItemDecoders&) = delete;

    // True while another item may be submitted: from the moment the queue
    // is half empty until it is full again, so that a worker that ran out
    // of items wakes to several.
    bool HasRoom();
    // Queues item aIndex; indexes must grow from one call to the next.
    void Submit(int aIndex);
    // The file of item aIndex once decoded; nullptr when the item is not
    // queued, no thread has started it or its decoding failed (it is then
    // the caller's to decode in its turn). Items queued before it and not
    // taken are dropped. While the item is being decoded by a worker, the
    // calling thread decodes later items.
    std::unique_ptr<platform::TTempFileStream> Take(int aIndex);

private:
    struct TJob {
        bool started = false;
        bool done = false;
        std::atomic<bool> dropped{false};  // read by the decoding worker
        std::unique_ptr<platform::TTempFileStream> file;  // none after a failure
    };

    void Work();
    // The first queued job no thread has started, marked started, or nullptr.
    std::shared_ptr<TJob> StartNextJob(int& aIndex);
    // Decodes aJob (item aIndex) through aReader, outside the lock.
    void Decode(TJob& aJob, int aIndex, platform::TStream& aReader);

    std::size_t window_;
    TOpenReader openReader_;
    TDecode decode_;
    std::unique_ptr<platform::TStream> callerReader_;
    std::mutex mutex_;
    std::condition_variable jobQueued_;  // workers wait here
    std::condition_variable jobDone_;    // Take waits here
    std::map<int, std::shared_ptr<TJob>> jobs_;  // submitted, not taken
    bool refilling_ = true;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace archive
