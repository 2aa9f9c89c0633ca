/*
 * Sends each log message, with an optional time stamp, to the destinations that the option flags
 * select: an event callback, the debug output and a file. The file is opened on the first write,
 * and in append mode it keeps the encoding its first bytes show. One mutex guards every field; the
 * getters and setters copy or assign through Read and Store under it. On destruction the logger
 * stops logging, closes the file, and calls the registered free notifications after the lock is
 * released.
 */
#include "sockets/TRuvLogger.h"

#include <system_error>

#include "sockets/TimeStampFormat.h"
#include "platform/DebugOutput.h"
#include "platform/LockedFile.h"
#include "platform/Utf8.h"

namespace {

constexpr char kUtf16Mark[] = "\xFF\xFE";

}  // namespace

TRuvLogger::TRuvLogger() : FClock(platform::LocalTimeNow) {}

TRuvLogger::~TRuvLogger() {
    // The callbacks are moved out under the lock and called after it is released, so a callback
    // can call back into the logger without running under the lock.
    std::vector<std::pair<void*, std::function<void()>>> clients;
    {
        std::lock_guard guard(FLock);
        // A DoDebugLog that runs after this point returns at once.
        FDestroying = true;
        FLogFile.reset();
        clients.swap(FFreeNotifications);
    }
    for (auto& [client, onFree] : clients)
        onFree();
}

std::string TRuvLogger::Line(const std::string& Msg) {
    if (!FLogOptions.Contains(loAddStamp))
        return Msg;
    // The stamp is the formatted clock time, then the separator, then the message.
    return FormatTimeStamp(FTimeStampFormatString, FClock()) + FTimeStampSeparator + Msg;
}

void TRuvLogger::DoDebugLog(void* Sender, TLogOption LogOption, const std::string& Msg) {
    std::lock_guard guard(FLock);
    if (FDestroying)
        return;
    // The stamp is taken for each destination, as each is served.
    if (FLogOptions.Contains(loDestEvent) && FOnRuvLogEvent)
        FOnRuvLogEvent(Sender, LogOption, Line(Msg));
    if (FLogOptions.Contains(loDestOutDebug))
        platform::OutputDebugLine(Line(Msg));
    if (FLogOptions.Contains(loDestFile))
        WriteToFile(Line(Msg));
}

// A failing log file must not abort the network work that is being logged,
// so the failure is reported once on the debug output instead of thrown.
void TRuvLogger::WriteToFile(const std::string& line) {
    try {
        // A failed open leaves FLogFile null, so each later write tries to open the file again.
        if (!FLogFile)
            OpenLogFileLocked();
        const std::string text = line + "\r\n";
        // A UTF-16 file gets the line converted to UTF-16LE, including its CRLF.
        FLogFile->Append(FLogFileInternalEnc == lfeUtf16 ? platform::Utf8ToUtf16Le(text) : text);
    } catch (const std::exception& e) {
        if (!FFileFailureReported)
            platform::OutputDebugLine("TRuvLogger: cannot write log file \"" + FLogFileName + "\": " + e.what());
        // The flag is cleared again by a successful open or by a new file name.
        FFileFailureReported = true;
    }
}

void TRuvLogger::OpenLogFile() {
    std::lock_guard guard(FLock);
    OpenLogFileLocked();
}

void TRuvLogger::OpenLogFileLocked() {
    // Any file already open is closed first, even when the new open then fails.
    FLogFile.reset();
    if (FLogFileName.empty())
        throw ELoggerException("File name empty");
    try {
        auto file = std::make_unique<platform::LockedFile>(FLogFileName);
        TLogFileEncoding encoding = FLogFileEncoding;
        // Only a new or truncated UTF-16 file gets the mark.
        bool writeMark = encoding == lfeUtf16;
        if (FLogFileOption == lfoOverwrite) {
            file->Truncate();
        } else if (const std::string head = file->ReadHead(2); !head.empty()) {
            // An existing log keeps the encoding it was started with.
            encoding = head == kUtf16Mark ? lfeUtf16 : lfeUtf8;
            writeMark = false;
        }
        if (writeMark)
            file->Append(kUtf16Mark);
        FLogFile = std::move(file);
        FLogFileInternalEnc = encoding;
        FFileFailureReported = false;
    } catch (const std::system_error& e) {
        // Only system_error is converted to ELoggerException; any other exception propagates as it
        // is.
        throw ELoggerException(e.code().message());
    }
}

void TRuvLogger::CloseLogFile() {
    std::lock_guard guard(FLock);
    FLogFile.reset();
}

void TRuvLogger::FreeNotification(void* Client, std::function<void()> OnFree) {
    std::lock_guard guard(FLock);
    // Registering again replaces the client's earlier callback, so each client has one entry at
    // most.
    RemoveFreeNotification(Client);
    FFreeNotifications.emplace_back(Client, std::move(OnFree));
}

void TRuvLogger::RemoveFreeNotification(void* Client) {
    std::lock_guard guard(FLock);
    std::erase_if(FFreeNotifications, [Client](const auto& entry) { return entry.first == Client; });
}

template <typename T>
T TRuvLogger::Read(const T& field) const {
    std::lock_guard guard(FLock);
    return field;
}

template <typename T>
void TRuvLogger::Store(T& field, T value) {
    std::lock_guard guard(FLock);
    field = std::move(value);
}

TLogOptions TRuvLogger::LogOptions() const { return Read(FLogOptions); }
void TRuvLogger::SetLogOptions(TLogOptions Value) { Store(FLogOptions, Value); }
TRuvLogEvent TRuvLogger::OnRuvLogEvent() const { return Read(FOnRuvLogEvent); }
void TRuvLogger::SetOnRuvLogEvent(TRuvLogEvent Value) { Store(FOnRuvLogEvent, std::move(Value)); }
std::string TRuvLogger::LogFileName() const { return Read(FLogFileName); }
TLogFileOption TRuvLogger::LogFileOption() const { return Read(FLogFileOption); }
void TRuvLogger::SetLogFileOption(TLogFileOption Value) { Store(FLogFileOption, Value); }
TLogFileEncoding TRuvLogger::LogFileEncoding() const { return Read(FLogFileEncoding); }
void TRuvLogger::SetLogFileEncoding(TLogFileEncoding Value) { Store(FLogFileEncoding, Value); }
std::string TRuvLogger::TimeStampFormatString() const { return Read(FTimeStampFormatString); }
void TRuvLogger::SetTimeStampFormatString(const std::string& Value) { Store(FTimeStampFormatString, Value); }
std::string TRuvLogger::TimeStampSeparator() const { return Read(FTimeStampSeparator); }
void TRuvLogger::SetTimeStampSeparator(const std::string& Value) { Store(FTimeStampSeparator, Value); }

void TRuvLogger::SetLogFileName(const std::string& Value) {
    std::lock_guard guard(FLock);
    // The same name keeps the open file.
    if (Value == FLogFileName)
        return;
    // Closing the file makes the next write open the new name.
    FLogFile.reset();
    FLogFileName = Value;
    FFileFailureReported = false;
}

void TRuvLogger::SetClock(TRuvLogClock Clock) {
    std::lock_guard guard(FLock);
    // An empty clock function restores local time.
    FClock = Clock ? std::move(Clock) : TRuvLogClock(platform::LocalTimeNow);
}
