// The send chain of a socket: outgoing bytes wait here, in fixed-size
// blocks, until the network takes them.
//
// Send copies the caller's bytes in at the tail (Write) and returns at once;
// the socket drains from the head whenever the network accepts data: Peek
// offers at most the head block's unread bytes, Remove drops what was sent.
// Emptied blocks go to a free list and are reused, so a chain keeps every
// block it ever needed until it is destroyed.
//
// Thread safety. One thread (the socket's owner) drains and clears; any
// thread may queue. Every operation of TRuvBufferHandler takes the chain's
// lock for its own duration, so none needs an outer lock, and the pointer
// Peek returns stays valid until the draining thread itself removes or
// clears: a Write never moves unread bytes. Lock/UnLock (and lock/unlock,
// for std::lock_guard) are for callers that must keep the chain and their
// own counters consistent across several calls, such as one drain step of
// the socket. The lock is recursive, but must never be held while firing
// events: a handler that waits for another thread queueing data would
// deadlock against it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// An untyped pointer to socket data.
using TWSocketData = void*;

// One block: Buf holds WrCount bytes of which the first RdCount are
// consumed. Invariant 0 <= RdCount <= WrCount <= BufSize; whenever the
// block runs empty both counts drop to 0 so it fills from its start again.
class TRuvBuffer {
public:
    static constexpr int kDefaultSize = 1460;  // one TCP segment on Ethernet

    explicit TRuvBuffer(int nSize);
    TRuvBuffer(const TRuvBuffer&) = delete;
    TRuvBuffer& operator=(const TRuvBuffer&) = delete;

    int BufSize() const { return FBufSize; }
    // Size 0 or less means kDefaultSize. The written bytes are kept, so a
    // size below WrCount throws std::invalid_argument.
    void SetBufSize(int Size);
    int BufUsed() const { return WrCount - RdCount; }

    // Copy as much of Data + Offset .. + Len as fits behind the written
    // bytes; return the count copied (0 when full).
    int Write(const void* Data, int Len);
    int Write(const void* Data, int Offset, int Len);
    // Copy up to Len unread bytes to Data and consume them.
    int Read(void* Data, int Len);
    // The unread bytes: their address (null when empty) and, in Len, count.
    TWSocketData Peek(int& Len);
    // The unread count; Data is set to their address, or left alone when
    // there are none.
    int Peek(TWSocketData& Data);
    // Consume up to Len unread bytes without copying.
    int Remove(int Len);

    TRuvBuffer* Next() const { return FNext; }

private:
    friend class TRuvBufferLinkedList;

    int Consume(int Len);

    std::unique_ptr<std::uint8_t[]> Buf;
    int FBufSize = 0;
    int WrCount = 0;
    int RdCount = 0;
    TRuvBuffer* FNext = nullptr;
    TRuvBuffer* FPrev = nullptr;
};

// A doubly linked list that owns its blocks.
class TRuvBufferLinkedList {
public:
    TRuvBufferLinkedList() = default;
    TRuvBufferLinkedList(const TRuvBufferLinkedList&) = delete;
    TRuvBufferLinkedList& operator=(const TRuvBufferLinkedList&) = delete;
    ~TRuvBufferLinkedList();

    void AddToListHead(TRuvBuffer* Buf);
    void AddToListTail(TRuvBuffer* Buf);
    // Unlinks and returns the head block; null when the list is empty.
    TRuvBuffer* RemoveFromListHead();

    TRuvBuffer* Head = nullptr;
    TRuvBuffer* Tail = nullptr;
};

class TRuvBufferHandler {
public:
    TRuvBufferHandler() = default;
    TRuvBufferHandler(const TRuvBufferHandler&) = delete;
    TRuvBufferHandler& operator=(const TRuvBufferHandler&) = delete;

    // Size of blocks created from now on (0 or less means 1460); blocks that
    // exist keep theirs.
    int BufSize() const;
    void SetBufSize(int Size);

    void Lock();
    void UnLock();
    void lock() { Lock(); }
    void unlock() { UnLock(); }

    // Appends Len bytes: first into the free end of the tail block, then into
    // as many further blocks as needed.
    void Write(const void* Data, int Len);
    // The unread bytes of the head block only (at most one block's worth);
    // as TRuvBuffer::Peek, null/0 when the chain is empty.
    TWSocketData Peek(int& Len);
    int Peek(TWSocketData& Data);
    // Drops up to Len bytes from the head block, never more than it holds.
    // A negative Len or an empty chain throws std::runtime_error.
    void Remove(int Len);
    // Empties the chain; its blocks go to the free list.
    void DeleteAllData();
    bool IsEmpty();

protected:
    TRuvBuffer* GetBuffer();

    TRuvBufferLinkedList FInUseList;  // blocks holding data, oldest first
    TRuvBufferLinkedList FFreeList;   // empty blocks kept for reuse
    int FBufSize = TRuvBuffer::kDefaultSize;
    mutable std::recursive_mutex FCritSect;
};
