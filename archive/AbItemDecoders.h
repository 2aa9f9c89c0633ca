// Decoding items on several threads while an extraction goes on in order.
//
// The extraction loop runs on the calling thread and stays what it is: it
// fires every event, asks every question, prepares every output path and
// reports every failure in archive order. Ahead of it, a few worker
// threads decode the items that need nothing from the calling thread (no
// password, no link, no folder) into nameless files of the base folder,
// each reading the archive through a stream of its own. When the loop
// reaches such an item it takes the item's file, which then takes its name
// (TTempFileStream::CommitAs).
//
// Promises the loop builds on:
// - Every wait ends. Take waits only for an item a worker has started; an
//   item no worker has started yet is handed back (Take returns nullptr)
//   and the loop decodes it itself, as with one thread. So a worker that
//   cannot open its reader, or a pool slower than the loop, costs time,
//   never a hang or a failure of its own.
// - Failures are the loop's: an item whose decoding failed on a worker is
//   handed back too, and the loop decodes it once more in its turn. The
//   events and the failure are then exactly those of one thread, and a
//   failure a worker met only because it was ahead (a disk that filled up
//   with the items decoded in advance, a base folder it could not write
//   in) does not fail the item. Only failing items cost twice.
// - Bounded: at most Window (twice the threads) items are submitted and not
//   yet taken, so open files and memory stay bounded whatever the archive
//   holds.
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
    // mode and time set; throws when it cannot. The
    // decoder calls aOnProgress as it goes; an abort there means the item
    // is no longer wanted.
    using TDecode = std::function<std::unique_ptr<platform::TTempFileStream>(
        int aIndex, platform::TStream& aReader, const TAbProgressEvent& aOnProgress)>;

    TAbItemDecoders(int aThreads, TOpenReader aOpenReader, TDecode aDecode);
    ~TAbItemDecoders();
    TAbItemDecoders(const TAbItemDecoders&) = delete;
    TAbItemDecoders& operator=(const TAbItemDecoders&) = delete;

    // True while another item may be submitted.
    bool HasRoom() const;
    // Queues item aIndex; indexes must grow from one call to the next.
    void Submit(int aIndex);
    // The file of item aIndex once decoded; nullptr when the item is not
    // queued, no worker has started it or its decoding failed (it is then
    // the caller's to decode). Items queued before it and not taken are
    // dropped.
    std::unique_ptr<platform::TTempFileStream> Take(int aIndex);

private:
    struct TJob {
        bool started = false;
        bool done = false;
        std::atomic<bool> dropped{false};  // read by the decoding worker
        std::unique_ptr<platform::TTempFileStream> file;  // none after a failure
    };

    void Work();
    // The first queued job no worker has started, or nullptr.
    std::shared_ptr<TJob> NextJob(int& aIndex);

    const std::size_t window_;
    TOpenReader openReader_;
    TDecode decode_;
    mutable std::mutex mutex_;
    std::condition_variable jobQueued_;  // workers wait here
    std::condition_variable jobDone_;    // Take waits here
    std::map<int, std::shared_ptr<TJob>> jobs_;  // submitted, not taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace archive
