// Line mode: the layer that hands received data to the application one
// line at a time, for line-oriented protocols and interactive peers.
//
// With LineMode True, received bytes are collected in the layer's buffer,
// and OnDataAvailable fires once per complete line, ended by LineEnd (CR LF
// by default; any byte string, compared exactly). During the event
// RcvdCount is the length of the line, end marker included, and Receive
// returns at most what is left of it: a handler that reads in small pieces
// gets the event again until it has read the whole line. Lines come in
// order, one event at a time. A handler that reads nothing of a line stops
// the delivery: the line is offered again when more data arrives or when the
// handler reads it later (no spinning), and the bytes behind it stay with
// the system meanwhile, so a slow reader holds the peer back instead of
// filling memory. Outside the event, in line mode, Receive gives nothing.
//
// LineMode False (the default) passes everything through. Bytes left in the
// buffer by an earlier line-mode phase are served first, and switching the
// mode while bytes are buffered delivers them anew, from the message loop,
// in the new mode: nothing is lost or delivered twice.
//
// Promises:
// - Bounded: at most 64 KiB are taken from the system per notification.
//   When the buffer holds more than LineLimit bytes (65536 by default; 0
//   switches the check off) without a line end, OnLineLimitExceeded fires.
//   Unless its handler raises LineLimit above the buffered count, the bytes
//   are dropped and the connection is aborted: OnSessionClosed(10040,
//   "Message too long"). So the buffer never exceeds LineLimit + 64 KiB.
//   A handler that raises the limit keeps the bytes with ClearData False,
//   or drops them and goes on reading with ClearData True (as on entry).
// - When the peer closes, the buffered lines are delivered, then the bytes
//   after the last line end as a last line without end marker, all before
//   OnSessionClosed. A local Close or Abort delivers nothing more.
// - Every close drops the buffer before OnChangeState(..., wsClosed), so a
//   connection made from a close event starts clean.
// - LineEcho sends each received byte back; LineEdit also applies backspace
//   (erases the last byte, echoed as backspace, blank, backspace) and tab
//   (blanks up to the next multiple of 8) before lines are looked for.
//
// Contract with the layers around it (Base is the layer below: TLS, which
// passes everything through while it is off):
// - TriggerDataAvailable: in line mode, and unless a proxy below is
//   negotiating (ProxyNegotiating), reads from Base (RecvChunk) into the
//   buffer and fires the event per line through Base::TriggerDataAvailable;
//   returns True. Otherwise passed on unchanged.
// - RecvChunk: serves the current line (line mode) or leftover bytes (line
//   mode off) from the buffer; peeking leaves them there. Otherwise Base's.
// - GetRcvdCount: the line's length in line mode; else Base's plus what is
//   buffered. QueuedInput: Base's plus what is buffered.
// - HandleCloseEvent: with something to deliver, drains and delivers as
//   said above, then passes on.
// - TriggerChangeState(Old, wsClosed): drops the buffer, then passes on.
// - HandleWindowMessage: FMsg_WM_TRIGGER_DATA_AVAILABLE delivers buffered
//   bytes (it carries the connection's handle; one for an earlier
//   connection is ignored); every other message is passed on.
// Sending (SendLine) goes through the ordinary send path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sockets/TCustomSslWSocket.h"

// RcvdLength: the bytes buffered without a line end. ClearData (in-out):
// see OnLineLimitExceeded above.
using TLineLimitEvent = std::function<void(void* Sender, int RcvdLength, bool& ClearData)>;

class TCustomLineWSocket : public TCustomSslWSocket {
    using Base = TCustomSslWSocket;

public:
    static constexpr int kMaxReadPerPass = 65536;

    const std::string& LineEnd() const { return FLineEnd; }
    void SetLineEnd(const std::string& Value) { FLineEnd = Value; }
    bool LineMode() const { return FLineMode; }
    void SetLineModeProperty(bool Value) { SetLineMode(Value); }
    int LineLimit() const { return FLineLimit; }
    void SetLineLimit(int Value) { FLineLimit = Value; }
    bool LineEcho() const { return FLineEcho; }
    void SetLineEcho(bool Value) { FLineEcho = Value; }
    bool LineEdit() const { return FLineEdit; }
    void SetLineEdit(bool Value) { FLineEdit = Value; }
    // Bytes of the line being delivered still to be read; 0 when none is.
    int LineLength() const { return FLineLength; }
    // The buffered bytes.
    const char* RcvdPtr() const { return FRcvd.data() + FHead; }
    int RcvdCnt() const { return static_cast<int>(FRcvd.size() - FHead); }

    TLineLimitEvent OnLineLimitExceeded;

    // Queues Str and sends it followed by LineEnd. Returns the bytes of
    // both, 0 for an empty Str (nothing is sent, not even LineEnd), -1 when
    // the send failed.
    virtual int SendLine(const std::string& Str);

protected:
    virtual void TriggerLineLimitExceeded(int RcvdLength, bool& ClearData);
    virtual void SetLineMode(bool Value);
    // LineEdit: applies backspace and tab to the Len bytes just received at
    // the end of the buffer (echoing with LineEcho); Len becomes the number
    // of bytes after the untouched old ones.
    virtual void EditLine(int& Len);

    bool TriggerDataAvailable(std::uint16_t ErrCode) override;
    int RecvChunk(void* Buffer, int BufferSize, int Flags) override;
    int GetRcvdCount() override;
    long QueuedInput() override;
    void HandleCloseEvent(std::uint16_t Error) override;
    void TriggerChangeState(TSocketState OldState, TSocketState NewState) override;
    void TriggerSessionClosed(std::uint16_t ErrCode) override;
    void HandleWindowMessage(TMessage& MsgRec) override;

    // Posts the delivery of buffered bytes, when there are any.
    void ScheduleBufferedDelivery();
    // Forgets what is buffered.
    void DropBuffer();

    // Set when a line has been read whole or the connection closed.
    bool FLineReceivedFlag = false;

private:
    bool Lines() { return FLineMode && !FLineEnd.empty() && !ProxyNegotiating(); }
    void ReadIntoBuffer();
    // Finds the next line end; false when the buffer holds no whole line.
    bool StartNextLine();
    // Offers what is buffered (lines, or plain bytes) until it is read or
    // the handler stops reading.
    void DeliverBuffered(platform::TSocket Handle);
    // One event; false when the connection changed or nothing was read.
    bool OfferOnce(platform::TSocket Handle);
    void DeliverLastLine(platform::TSocket Handle);
    void CheckLineLimit(platform::TSocket Handle);
    void Take(int Count);
    void Compact();

    // Received bytes not delivered yet: FRcvd[FHead..].
    std::string FRcvd;
    std::size_t FHead = 0;
    // No line end starts in FRcvd[FHead..FScanned): searching resumes there.
    std::size_t FScanned = 0;
    std::string FLineEnd = "\r\n";
    bool FLineMode = false;
    int FLineLength = 0;
    int FLineLimit = 65536;
    bool FLineEcho = false;
    bool FLineEdit = false;
    // Inside a delivery pass: a line read whole is followed up by the pass
    // itself, not by a posted delivery.
    bool FDelivering = false;
};
