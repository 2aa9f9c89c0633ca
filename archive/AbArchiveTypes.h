// Enumerations, option sets and event types shared by the archive engine,
// the archive formats and the unzipper component.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace archive {

// Root of everything that fires events: handlers receive the object that
// fired as Sender and may look at its concrete type.
class TObject {
public:
    virtual ~TObject() = default;
};

class TAbArchiveItem;

enum TAbArchiveStatus { asInvalid, asIdle, asBusy };

// Pending change of an item; items read from an archive carry aaNone.
enum TAbArchiveAction { aaFailed, aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace, aaStreamAdd };

enum TAbExtractOption { eoCreateDirs, eoRestorePath };

class TAbExtractOptions {
public:
    TAbExtractOptions() = default;
    TAbExtractOptions(std::initializer_list<TAbExtractOption> aOptions) {
        for (const TAbExtractOption option : aOptions)
            bits_ |= Bit(option);
    }
    bool Contains(TAbExtractOption aOption) const { return (bits_ & Bit(aOption)) != 0; }
    bool operator==(const TAbExtractOptions&) const = default;

private:
    static unsigned Bit(TAbExtractOption aOption) { return 1u << aOption; }
    unsigned bits_ = 0;
};

enum TAbProcessType { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptFoundUnhandled };

enum TAbErrorClass { ecArchive, ecInOutError, ecFilerError, ecFileCreateError, ecFileOpenError, ecCabError, ecOther };

enum TAbArchiveType {
    atUnknown, atZip, atSpannedZip, atSelfExtZip, atTar, atGzip, atGzippedTar, atCab, atBzip2, atBzippedTar
};

// Events: optional handlers called synchronously, Sender first; answers
// travel back through the reference arguments.
using TNotifyEvent = std::function<void(TObject& Sender)>;
using TAbArchiveEvent = std::function<void(TObject& Sender)>;
using TAbArchiveProgressEvent = std::function<void(TObject& Sender, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemProgressEvent =
    std::function<void(TObject& Sender, TAbArchiveItem& Item, std::uint8_t Progress, bool& Abort)>;
using TAbArchiveItemConfirmEvent =
    std::function<void(TObject& Sender, TAbArchiveItem& Item, TAbProcessType ProcessType, bool& Confirm)>;
using TAbArchiveItemFailureEvent = std::function<void(TObject& Sender, TAbArchiveItem& Item, TAbProcessType ProcessType,
                                                      TAbErrorClass ErrorClass, std::int32_t ErrorCode)>;
using TAbConfirmOverwriteEvent = std::function<void(std::string& Name, bool& Confirm)>;
using TAbProgressEvent = std::function<void(std::uint8_t Progress, bool& Abort)>;
using TAbNeedPasswordEvent = std::function<void(TObject& Sender, std::string& NewPassword)>;

}  // namespace archive
