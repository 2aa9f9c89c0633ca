// The debug logger that the socket and HTTP components write diagnostic
// lines to.
//
// A component logs a line only when a logger is attached and the line's
// category is among LogOptions; the logger then passes the line, with a
// time stamp in front under loAddStamp, to up to three destinations in this
// order: the OnRuvLogEvent event (loDestEvent), the debug output, which is
// standard error here (loDestOutDebug), and the log file (loDestFile), each
// line followed by CR LF, in UTF-8 or UTF-16LE.
//
// Logging never breaks the work being logged: a log file that cannot be
// opened or written is reported once on the debug output and the line goes
// to the other destinations; the file is tried again with the next line.
// Only an explicit OpenLogFile throws.
//
// Every operation runs under one recursive lock, so one logger may serve
// components on several threads, lines never interleave, and an event
// handler may log again.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/LocalTime.h"

namespace platform {
class LockedFile;
}

enum TLogOption {
    loDestEvent,
    loDestFile,
    loDestOutDebug,
    loAddStamp,
    loWsockErr,
    loWsockInfo,
    loWsockDump,
    loSslErr,
    loSslInfo,
    loSslDump,
    loProtSpecErr,
    loProtSpecInfo,
    loProtSpecDump,
};

// A set of TLogOption held in 16 bits.
class TLogOptions {
public:
    constexpr TLogOptions() = default;
    constexpr TLogOptions(std::initializer_list<TLogOption> options) {
        for (TLogOption o : options)
            FBits |= Bit(o);
    }
    constexpr bool Contains(TLogOption o) const { return (FBits & Bit(o)) != 0; }
    constexpr TLogOptions& operator+=(TLogOption o) {
        FBits |= Bit(o);
        return *this;
    }
    constexpr TLogOptions& operator-=(TLogOption o) {
        FBits &= static_cast<std::uint16_t>(~Bit(o));
        return *this;
    }
    constexpr std::uint16_t Bits() const { return FBits; }
    friend constexpr bool operator==(TLogOptions, TLogOptions) = default;

private:
    static constexpr std::uint16_t Bit(TLogOption o) { return static_cast<std::uint16_t>(1u << o); }
    std::uint16_t FBits = 0;
};

enum TLogFileOption { lfoAppend, lfoOverwrite };
enum TLogFileEncoding { lfeUtf8, lfeUtf16 };

using TRuvLogEvent = std::function<void(void* Sender, TLogOption LogOption, const std::string& Msg)>;
// Where time stamps come from; the local wall clock unless replaced.
using TRuvLogClock = std::function<platform::LocalTime()>;

class ELoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TRuvLogger {
public:
    TRuvLogger();
    // Closes the file, then tells every component registered through
    // FreeNotification, so that they stop logging here.
    ~TRuvLogger();
    TRuvLogger(const TRuvLogger&) = delete;
    TRuvLogger& operator=(const TRuvLogger&) = delete;

    // Writes one line to the destinations in LogOptions.
    void DoDebugLog(void* Sender, TLogOption LogOption, const std::string& Msg);
    // Opens (or reopens) the log file now; lines open it on demand anyway.
    // Throws ELoggerException: "File name empty", or the system's message.
    void OpenLogFile();
    void CloseLogFile();

    // Registers a component that holds a pointer to this logger: OnFree runs
    // (outside the logger's lock) when the logger is destroyed.
    void FreeNotification(void* Client, std::function<void()> OnFree);
    void RemoveFreeNotification(void* Client);

    TLogOptions LogOptions() const;
    void SetLogOptions(TLogOptions Value);
    TRuvLogEvent OnRuvLogEvent() const;
    void SetOnRuvLogEvent(TRuvLogEvent Value);
    std::string LogFileName() const;
    // A different name closes the open file; the next line opens the new one.
    void SetLogFileName(const std::string& Value);
    TLogFileOption LogFileOption() const;
    void SetLogFileOption(TLogFileOption Value);
    TLogFileEncoding LogFileEncoding() const;
    void SetLogFileEncoding(TLogFileEncoding Value);
    std::string TimeStampFormatString() const;
    void SetTimeStampFormatString(const std::string& Value);
    std::string TimeStampSeparator() const;
    void SetTimeStampSeparator(const std::string& Value);
    void SetClock(TRuvLogClock Clock);

private:
    std::string Line(const std::string& Msg);
    void OpenLogFileLocked();
    void WriteToFile(const std::string& line);
    // A property's field read or written under the lock.
    template <typename T>
    T Read(const T& field) const;
    template <typename T>
    void Store(T& field, T value);

    TLogOptions FLogOptions;
    TRuvLogEvent FOnRuvLogEvent;
    std::string FLogFileName;
    std::unique_ptr<platform::LockedFile> FLogFile;
    TLogFileOption FLogFileOption = lfoAppend;
    std::string FTimeStampFormatString = "hh:nn:ss:zzz";
    std::string FTimeStampSeparator = " ";
    TLogFileEncoding FLogFileEncoding = lfeUtf8;
    TLogFileEncoding FLogFileInternalEnc = lfeUtf8;  // of the file actually open
    mutable std::recursive_mutex FLock;

    TRuvLogClock FClock;
    bool FDestroying = false;
    bool FFileFailureReported = false;  // until the file works again or is renamed
    std::vector<std::pair<void*, std::function<void()>>> FFreeNotifications;
};
