// Walks a zip archive's central directory from its start to its end and
// hands out one piece at a time: an entry, a damaged entry that can still
// be named, or a run of bytes that cannot be read.
//
// The directory's bounds decide how much is read, never the entry count of
// the end record: that count is often wrong (writers that wrap it at
// 65,536, or damage), and trusting it loses entries or reads past the
// directory. A header counts as an entry when it carries the central header
// signature and either ends exactly where the next header or the directory
// ends, or at least hides no other header signature inside its own bytes
// (lengths that swallow the next entry are damage). A header whose only
// fault is its signature (its lengths lead exactly to the next header) is a
// damaged entry with a readable name. Anything else is skipped up to the
// next header signature. A digital signature record, which may close the
// directory, ends it.
//
// Reads are buffered, so that tens of thousands of entries need few system
// calls, while memory stays bounded by the largest single header whatever
// the directory claims.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Stream.h"

namespace archive {

class TAbZipDirectoryReader {
public:
    enum class TKind { pkEntry, pkDamagedEntry, pkUnreadable, pkEnd };
    struct TPiece {
        TKind kind = TKind::pkEnd;
        std::int64_t position = 0;  // in the file
        std::int64_t length = 0;
        // The header bytes of an entry (for a damaged one with its signature
        // repaired, so that it parses); valid until the next call of Next.
        std::string_view header;
    };

    TAbZipDirectoryReader(platform::TStream& aStream, std::int64_t aStart, std::int64_t aEnd);

    TPiece Next();
    // How far the walk has come, as a position in the file.
    std::int64_t Position() const { return end_ - remaining_ - static_cast<std::int64_t>(buffer_.size() - used_); }

private:
    // The unread bytes, at least aCount of them unless the directory ends first.
    std::string_view Peek(std::size_t aCount);
    void Consume(std::size_t aCount) { used_ += aCount; }
    bool AtEnd() { return Peek(1).empty(); }
    // Consumes at least one byte, up to the next central header signature.
    void SkipToNextHeader();

    platform::TStream& stream_;
    std::int64_t end_;
    std::int64_t remaining_;  // not yet read from the stream
    std::string buffer_;
    std::size_t used_ = 0;
    std::string repaired_;
};

}  // namespace archive
