// Runs a decoder written to pull its input from a stream (our Inflate)
// on body bytes that arrive in pieces, without holding them all.
//
// The decoder runs on a thread of its own, but never at the same time as
// the caller: Write hands the bytes over and waits until the decoder has
// used them all (it then waits for more input) or has finished, passing
// every decoded block to the output on the caller's thread meanwhile.
// So output, and any exception the output raises, stay on the caller's
// thread, and no lock is held while the output runs.
//
// The input stream keeps the last 64 KiB already read, so the decoder may
// seek back over what it read ahead (Inflate does at the end of its data).
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Stream.h"

class TPullDecoderThread {
public:
    using TDecode = std::function<void(platform::TStream& Source, platform::TStream& Dest)>;
    using TOutput = std::function<void(const char* Data, std::size_t Count)>;

    TPullDecoderThread(TDecode Decode, TOutput Output);
    // Stops a decoder that waits for input it will not get.
    ~TPullDecoderThread();
    TPullDecoderThread(const TPullDecoderThread&) = delete;
    TPullDecoderThread& operator=(const TPullDecoderThread&) = delete;

    // Decodes these bytes as far as they go; rethrows the decoder's failure.
    void Write(const void* Data, std::size_t Count);
    // The input has ended: runs the decoder to its end (it sees the end of
    // its source) and rethrows its failure. Input left after the end of the
    // decoder's data is ignored.
    void Finish();

private:
    class TSource;
    class TDest;
    struct TStopped {};

    void Run();
    void RunUntilWaiting(std::unique_lock<std::mutex>& Lock);
    // Decoder side: hands the turn to the caller and waits to get it back.
    void YieldToCaller(std::unique_lock<std::mutex>& Lock);

    TDecode decode_;
    TOutput output_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    bool decoderTurn_ = false;
    bool stop_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::string input_;             // bytes from inputBase_ on
    std::int64_t inputBase_ = 0;    // stream position of input_[0]
    std::size_t inputPos_ = 0;      // next byte to read, in input_
    bool inputEnd_ = false;
    std::string outputPending_;     // decoded, not yet passed on
    std::thread thread_;
};
