/*
 * Queues bytes in a chain of fixed-size blocks: each block has a write count and a read count, and
 * blocks are linked in doubly linked lists that own and delete them. The handler appends at the
 * tail block of its in-use list, grows the chain with further blocks, and serves reads from the
 * head block only. A head block that runs empty moves to the front of the free list, so GetBuffer
 * reuses it before allocating. Every handler operation runs under one recursive mutex, which
 * Lock/UnLock also expose for steps that span several calls.
 */
#include "sockets/TRuvBufferHandler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// A size of 0 or less becomes the default, so SetBufSize(0) gives a 1460-byte block.
int EffectiveSize(int Size) {
    return Size > 0 ? Size : TRuvBuffer::kDefaultSize;
}

}  // namespace

// ---------------------------------------------------------------- TRuvBuffer

TRuvBuffer::TRuvBuffer(int nSize) {
    SetBufSize(nSize);
}

// Reallocates and copies the first WrCount bytes, keeping RdCount, so a pointer from Peek then
// points into freed storage. The check is on WrCount, not on unread bytes: with 100 written and 40
// read, a size of 50 throws although only 60 are unread.
void TRuvBuffer::SetBufSize(int Size) {
    Size = EffectiveSize(Size);
    if (Size == FBufSize)
        return;
    if (Size < WrCount)
        throw std::invalid_argument("TRuvBuffer.SetBufSize: size " + std::to_string(Size) +
                                    " is below the " + std::to_string(WrCount) + " bytes held");
    // The new storage is filled before it replaces Buf, so a throw from make_unique leaves the old
    // block and size intact.
    auto storage = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(Size));
    if (WrCount > 0)
        std::memcpy(storage.get(), Buf.get(), static_cast<std::size_t>(WrCount));
    Buf = std::move(storage);
    FBufSize = Size;
}

int TRuvBuffer::Write(const void* Data, int Len) {
    return Write(Data, 0, Len);
}

int TRuvBuffer::Write(const void* Data, int Offset, int Len) {
    // Clamps to the free space behind the written bytes, and a negative Len copies nothing: with
    // FBufSize 1460, WrCount 1400 and Len 100, 60 bytes are copied and 60 is returned.
    const int n = std::clamp(Len, 0, FBufSize - WrCount);
    if (n > 0) {
        std::memcpy(Buf.get() + WrCount, static_cast<const std::uint8_t*>(Data) + Offset, static_cast<std::size_t>(n));
        WrCount += n;
    }
    return n;
}

int TRuvBuffer::Read(void* Data, int Len) {
    // Reads are limited to unread bytes; Consume then advances RdCount and may rewind the block.
    const int n = std::clamp(Len, 0, BufUsed());
    if (n > 0)
        std::memcpy(Data, Buf.get() + RdCount, static_cast<std::size_t>(n));
    return Consume(n);
}

TWSocketData TRuvBuffer::Peek(int& Len) {
    Len = BufUsed();
    return Len > 0 ? Buf.get() + RdCount : nullptr;
}

int TRuvBuffer::Peek(TWSocketData& Data) {
    const int n = BufUsed();
    if (n > 0)
        Data = Buf.get() + RdCount;
    return n;
}

int TRuvBuffer::Remove(int Len) {
    return Consume(std::clamp(Len, 0, BufUsed()));
}

// Advances the read position by n (at most BufUsed) and rewinds an emptied
// block, so that new data starts at the front again.
int TRuvBuffer::Consume(int n) {
    // Example: WrCount 500, RdCount 300, Consume(200) gives RdCount 500, which equals WrCount, so
    // both drop to 0 and the full 1460 bytes are free again.
    RdCount += n;
    if (RdCount == WrCount) {
        RdCount = 0;
        WrCount = 0;
    }
    return n;
}

// ------------------------------------------------------ TRuvBufferLinkedList

TRuvBufferLinkedList::~TRuvBufferLinkedList() {
    // Pops and deletes each block; RemoveFromListHead returns null once the list is empty, which
    // ends the loop.
    while (TRuvBuffer* block = RemoveFromListHead())
        delete block;
}

void TRuvBufferLinkedList::AddToListHead(TRuvBuffer* Buf) {
    // Clearing FPrev first means the new head never keeps a link from an earlier list.
    Buf->FPrev = nullptr;
    Buf->FNext = Head;
    // An empty list gets the block as both head and tail.
    if (Head)
        Head->FPrev = Buf;
    else
        Tail = Buf;
    Head = Buf;
}

void TRuvBufferLinkedList::AddToListTail(TRuvBuffer* Buf) {
    // Clearing FNext first keeps the new tail's link null, since it may come from another list.
    Buf->FNext = nullptr;
    Buf->FPrev = Tail;
    if (Tail)
        Tail->FNext = Buf;
    else
        Head = Buf;
    Tail = Buf;
}

TRuvBuffer* TRuvBufferLinkedList::RemoveFromListHead() {
    TRuvBuffer* block = Head;
    if (!block)
        return nullptr;
    Head = block->FNext;
    // A list emptied by this removal loses its tail as well, keeping Head and Tail null together.
    if (Head)
        Head->FPrev = nullptr;
    else
        Tail = nullptr;
    // The block is unlinked so it can be added to another list.
    block->FNext = nullptr;
    return block;
}

// --------------------------------------------------------- TRuvBufferHandler

int TRuvBufferHandler::BufSize() const {
    // The lock keeps the read consistent with a concurrent SetBufSize.
    std::lock_guard guard(FCritSect);
    return FBufSize;
}

void TRuvBufferHandler::SetBufSize(int Size) {
    std::lock_guard guard(FCritSect);
    // A block of no bytes could never take data: Write would add blocks
    // without end.
    FBufSize = EffectiveSize(Size);
}

void TRuvBufferHandler::Lock() {
    FCritSect.lock();
}

void TRuvBufferHandler::UnLock() {
    FCritSect.unlock();
}

// Takes a recycled block if there is one (it keeps the size it was made
// with), else a new one, and appends it to the in-use list.
TRuvBuffer* TRuvBufferHandler::GetBuffer() {
    // A recycled block keeps the size it was created with, so blocks of different sizes can share
    // one chain.
    TRuvBuffer* block = FFreeList.RemoveFromListHead();
    if (!block)
        block = new TRuvBuffer(FBufSize);
    FInUseList.AddToListTail(block);
    return block;
}

void TRuvBufferHandler::Write(const void* Data, int Len) {
    // A zero or negative length returns before the lock is taken, and no block is created.
    if (Len <= 0)
        return;
    std::lock_guard guard(FCritSect);
    // New data goes behind what the tail block holds, even when its front
    // has been consumed: unread bytes are never moved.
    TRuvBuffer* block = FInUseList.Tail ? FInUseList.Tail : GetBuffer();
    // offset counts how many bytes of Data are already stored; Len counts how many remain.
    int offset = 0;
    // Example: the tail block holds 1000 of 1460 bytes and 2000 bytes arrive; it takes 460, a new
    // block takes 1460, and a third takes the last 80.
    for (;;) {
        const int n = block->Write(Data, offset, Len);
        // n equals Len only when the block took every remaining byte; otherwise the block is full
        // and another is needed.
        if (n >= Len)
            return;
        Len -= n;
        offset += n;
        block = GetBuffer();
    }
}

TWSocketData TRuvBufferHandler::Peek(int& Len) {
    std::lock_guard guard(FCritSect);
    // An empty chain reports 0 and null, the same as an empty block.
    if (!FInUseList.Head) {
        Len = 0;
        return nullptr;
    }
    return FInUseList.Head->Peek(Len);
}

int TRuvBufferHandler::Peek(TWSocketData& Data) {
    std::lock_guard guard(FCritSect);
    return FInUseList.Head ? FInUseList.Head->Peek(Data) : 0;
}

void TRuvBufferHandler::Remove(int Len) {
    std::lock_guard guard(FCritSect);
    if (Len < 0)
        throw std::runtime_error("TRuvBufferHandler.Remove: Invalid Len " + std::to_string(Len));
    // Only the head block is touched, so a Len larger than its unread bytes drops just those bytes
    // and never reaches the next block.
    TRuvBuffer* head = FInUseList.Head;
    if (!head)
        throw std::runtime_error("TRuvBufferHandler.Remove: nothing to remove");
    head->Remove(Len);
    // An emptied head goes to the front of the free list, so the next GetBuffer reuses it first.
    if (head->BufUsed() == 0)
        FFreeList.AddToListHead(FInUseList.RemoveFromListHead());
}

void TRuvBufferHandler::DeleteAllData() {
    std::lock_guard guard(FCritSect);
    while (TRuvBuffer* block = FInUseList.RemoveFromListHead()) {
        // Removing all unread bytes rewinds each block to 0 before it is reused.
        block->Remove(block->BufUsed());
        FFreeList.AddToListHead(block);
    }
}

bool TRuvBufferHandler::IsEmpty() {
    std::lock_guard guard(FCritSect);
    // Checking the head is enough, because Remove moves an emptied head block off the in-use list.
    return !FInUseList.Head || FInUseList.Head->BufUsed() == 0;
}
