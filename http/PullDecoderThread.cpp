/*
 * Runs a pull-style decoder on its own thread in strict turns with the caller, passing the turn
 * through decoderTurn_ under one mutex and condition variable. Write and Finish add input or mark
 * its end, start the thread on first use, and let the decoder run until it needs input, has a full
 * output block, or is done. Blocks go to the output on the caller's thread with the lock released.
 * The destructor sets stop_, and the decoder's next wait then throws TStopped to unwind it.
 */
#include "http/PullDecoderThread.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Decoded bytes go to the caller in blocks of about this size.
constexpr std::size_t kOutputBlock = 256 * 1024;
// Bytes kept behind the read position for the decoder to seek back over.
constexpr std::size_t kHistory = 64 * 1024;

}  // namespace

// The decoder's input: blocks until bytes are there or the input ended.
class TPullDecoderThread::TSource : public platform::TStream {
public:
    explicit TSource(TPullDecoderThread& owner) : owner_(owner) {}

    std::size_t Read(void* Buffer, std::size_t Count) override {
        std::unique_lock lock(owner_.mutex_);
        // Waiting gives the turn back: Write returns once the decoder sits here, and the next
        // Write or Finish wakes it; after the end, Read returns 0.
        while (owner_.inputPos_ == owner_.input_.size() && !owner_.inputEnd_)
            owner_.YieldToCaller(lock);
        const std::size_t n = std::min(Count, owner_.input_.size() - owner_.inputPos_);
        std::memcpy(Buffer, owner_.input_.data() + owner_.inputPos_, n);
        owner_.inputPos_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    // For example, with inputBase_ 1000 and 5000 bytes held, targets 1000 to 6000 are allowed, and
    // Seek(-2, soCurrent) at position 1500 sets inputPos_ to 498.
    std::int64_t Seek(std::int64_t Offset, platform::TSeekOrigin Origin) override {
        std::lock_guard lock(owner_.mutex_);
        const std::int64_t current = owner_.inputBase_ + static_cast<std::int64_t>(owner_.inputPos_);
        const std::int64_t target = Origin == platform::TSeekOrigin::soCurrent ? current + Offset : Offset;
        if (Origin == platform::TSeekOrigin::soEnd || target < owner_.inputBase_ ||
            target > owner_.inputBase_ + static_cast<std::int64_t>(owner_.input_.size()))
            throw platform::EFilerError("body stream: seek out of range");
        owner_.inputPos_ = static_cast<std::size_t>(target - owner_.inputBase_);
        return target;
    }
    std::int64_t Size() override { return -1; }

private:
    TPullDecoderThread& owner_;
};

// The decoder's output: collected, and handed to the caller in blocks.
class TPullDecoderThread::TDest : public platform::TStream {
public:
    explicit TDest(TPullDecoderThread& owner) : owner_(owner) {}

    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* Buffer, std::size_t Count) override {
        std::unique_lock lock(owner_.mutex_);
        // Once the owner is being destroyed, output is not collected; the decoder unwinds instead.
        if (owner_.stop_)
            throw TStopped{};
        owner_.outputPending_.append(static_cast<const char*>(Buffer), Count);
        written_ += static_cast<std::int64_t>(Count);
        // At 256 KiB pending, the turn goes back so the caller passes the block on.
        if (owner_.outputPending_.size() >= kOutputBlock)
            owner_.YieldToCaller(lock);
        return Count;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return written_; }
    std::int64_t Size() override { return written_; }

private:
    TPullDecoderThread& owner_;
    std::int64_t written_ = 0;
};

TPullDecoderThread::TPullDecoderThread(TDecode Decode, TOutput Output)
    : decode_(std::move(Decode)), output_(std::move(Output)) {}

TPullDecoderThread::~TPullDecoderThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    turnChanged_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TPullDecoderThread::Write(const void* Data, std::size_t Count) {
    std::unique_lock lock(mutex_);
    if (finished_)
        return;  // bytes after the end of the coded data
    // Keep only what the decoder may still seek back to.
    if (inputPos_ > kHistory) {
        // For example, inputPos_ at 100 KiB drops 36 KiB; inputBase_ grows by the same amount, so
        // stream positions stay valid for Seek.
        const std::size_t drop = inputPos_ - kHistory;
        input_.erase(0, drop);
        inputBase_ += static_cast<std::int64_t>(drop);
        inputPos_ -= drop;
    }
    input_.append(static_cast<const char*>(Data), Count);
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    RunUntilWaiting(lock);
}

void TPullDecoderThread::Finish() {
    std::unique_lock lock(mutex_);
    inputEnd_ = true;
    if (!thread_.joinable())
        thread_ = std::thread([this] { Run(); });
    RunUntilWaiting(lock);
}

void TPullDecoderThread::RunUntilWaiting(std::unique_lock<std::mutex>& Lock) {
    for (;;) {
        if (!finished_) {
            decoderTurn_ = true;
            turnChanged_.notify_all();
            turnChanged_.wait(Lock, [this] { return !decoderTurn_; });
        }
        std::string block;
        block.swap(outputPending_);
        const bool finished = finished_;
        const bool wantsInput = inputPos_ == input_.size() && !inputEnd_;
        if (!block.empty()) {
            // The output runs without the mutex while the decoder waits for its turn.
            Lock.unlock();
            output_(block.data(), block.size());
            Lock.lock();
        }
        // exchange clears the failure, so it is rethrown only once.
        if (finished) {
            if (failure_)
                std::rethrow_exception(std::exchange(failure_, nullptr));
            return;
        }
        // Otherwise the decoder yielded a full block with input left, so it gets the turn again.
        if (wantsInput)
            return;
    }
}

void TPullDecoderThread::YieldToCaller(std::unique_lock<std::mutex>& Lock) {
    decoderTurn_ = false;
    turnChanged_.notify_all();
    turnChanged_.wait(Lock, [this] { return decoderTurn_ || stop_; });
    if (stop_)
        throw TStopped{};
}

void TPullDecoderThread::Run() {
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // The thread does not run until the caller hands it the first turn.
        turnChanged_.wait(lock, [this] { return decoderTurn_ || stop_; });
        if (stop_)
            return;
    }
    try {
        TSource source(*this);
        TDest dest(*this);
        decode_(source, dest);
    } catch (const TStopped&) {
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    // Moved, not copied: this thread keeps no share of the exception, which
    // the caller may release as soon as the lock is free.
    failure_ = std::move(failure);
    // These flags release RunUntilWaiting, which passes the last output and rethrows failure_.
    finished_ = true;
    decoderTurn_ = false;
    turnChanged_.notify_all();
}
