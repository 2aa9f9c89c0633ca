// Host and address lookups run in the background, with their completion
// delivered as a record on the requester's message loop.
//
// A lookup is queued for a small pool of worker threads, which are started
// on demand (at most kMaxWorkers) and end when the queue is empty. The
// queue has no limit: every lookup started gets its completion. Lookups of
// the same name (or address) that wait or run at the same time share one
// question to the resolver, so a name that is slow to answer holds up one
// worker, not all of them. When the resolver answers, the result is kept
// under each lookup's handle and the completion is posted to its sink:
//     ThreadLoop::Post(sink, msg, WParam = handle, LParam = error << 16)
// with error 0 or a socket error number (platform/SocketErrors.h). The
// completion handler then takes the result with TakeResult, which also
// releases the handle.
//
// Guarantees:
// - A handle is never 0 and never reused by the process.
// - Cancel succeeds for every known handle: a lookup still queued never
//   runs, a result that arrives later is dropped, and a completion already
//   posted to the calling thread's loop is removed from it. After Cancel no
//   completion for that handle reaches a sink owned by the calling thread.
// - A completion whose sink is gone when the lookup ends is dropped together
//   with its result. A completion that was posted but never handled (its
//   sink destroyed meanwhile) keeps its result until its owner calls
//   Cancel or TakeResult for the handle: the owner of a lookup releases it.
// - Redirect moves a lookup to another sink (a component moving to another
//   thread): parked with sink 0 on the old thread, it keeps its completion
//   until it is given the new sink, on which it then arrives.
// - Workers keep the resolver they use alive and touch no state that is
//   destroyed at exit, so a lookup still running when the process ends
//   cannot crash it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/HostResolver.h"
#include "platform/ThreadLoop.h"

namespace platform {

class AsyncHostLookup {
public:
    // Worker threads running at the same time.
    static constexpr int kMaxWorkers = 8;

    // Start a forward lookup of name, or a reverse lookup of an IPv4 address
    // (network order), through the current resolver. Return the handle, or
    // 0 with a socket error number in error when the lookup cannot start.
    static std::uintptr_t StartHostLookup(SinkId sink, std::uint32_t msg, const std::string& name, int& error);
    static std::uintptr_t StartAddressLookup(SinkId sink, std::uint32_t msg, std::uint32_t address, int& error);

    // Forgets handle whatever its state (see the guarantees above). False
    // only for a handle that is not known (never started, already taken or
    // cancelled).
    static bool Cancel(std::uintptr_t handle);

    // Sends the completion of handle to sink with msg from now on. Sink 0
    // parks it: nothing is posted, and a completion already queued on the
    // calling thread's loop is taken back (call it on the thread that
    // owns the old sink). A finished lookup is posted at once when it gets
    // its new sink. False for an unknown handle.
    static bool Redirect(std::uintptr_t handle, SinkId sink, std::uint32_t msg);

    // Takes the result of a finished lookup and releases its handle. True
    // when handle was a finished lookup: out holds the record (empty when
    // the lookup failed; its error came with the completion). False for an
    // unknown or still running handle, which stays as it is.
    static bool TakeResult(std::uintptr_t handle, HostRecord& out);

    // The handles started and not yet released (queued, running or finished).
    static std::size_t KnownCount();
    // Waits until no lookup is queued or running; false when timeout passed
    // first. For an orderly shutdown, and for tests.
    static bool WaitIdle(std::chrono::milliseconds timeout);
};

}  // namespace platform
