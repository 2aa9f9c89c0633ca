// The process-wide binding of the socket components to the system's socket
// functions.
//
// On Linux the socket functions need no loading and no start-up call, so the
// binding is bookkeeping that keeps the components' contract: a live-socket
// count (each socket component holds one reference from its constructor to
// its destructor), a started flag set on first use and cleared when the last
// socket is gone, and the requested version (ReqVerLow.ReqVerHigh, 1.1 by
// default) that can only change while the library is not started. One
// process-wide lock guards all of it; no function here calls out while
// holding it.
#pragma once

#include <cstdint>

// The names under which TWSocket's ReqVerLow/ReqVerHigh setters report a
// refused change (through ReportSocketError).
inline constexpr const char* kSetReqVerLowRefused = "SetReqVerLow: WinSock version can't be changed now";
inline constexpr const char* kSetReqVerHighRefused = "SetReqVerHigh: WinSock version can't be changed now";

// The live-socket count.
int WSocketGCount();
// Takes one reference: a socket component in its constructor, or a call
// made outside any socket's lifetime for its duration.
void WSocketAddRef();
// Gives one reference back and returns the count left. A socket
// component's destructor calls UnloadSocketLibrary when this is below 1.
int WSocketRelease();

// True between the first use of a socket function and the unload.
bool WSocketIsDLLLoaded();
// Starts the library on first use with the requested version; later calls
// do nothing.
void LoadSocketLibrary();
// Stops the library when it is started and no reference remains; otherwise
// does nothing. A later LoadSocketLibrary starts it again.
void UnloadSocketLibrary();
// The version word the running library was started with (ReqVerLow in the
// low byte, ReqVerHigh in the high byte); 0 while not started.
std::uint16_t WSocketStartedVersion();

std::uint8_t GetReqVerLow();
std::uint8_t GetReqVerHigh();
// Store a requested version byte. A different value while the library is
// started is refused: the call returns false and nothing changes.
bool SetReqVerLow(std::uint8_t value);
bool SetReqVerHigh(std::uint8_t value);

// Holds one reference for its lifetime, so that no other thread can unload
// the library during a call made outside any socket's lifetime.
class TSocketLibraryRef {
public:
    TSocketLibraryRef() { WSocketAddRef(); }
    ~TSocketLibraryRef() { WSocketRelease(); }
    TSocketLibraryRef(const TSocketLibraryRef&) = delete;
    TSocketLibraryRef& operator=(const TSocketLibraryRef&) = delete;
};
