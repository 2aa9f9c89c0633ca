/*
 * Walks the central directory between two file positions through one buffer: Peek tops it up from
 * the stream, Consume only advances used_, and Position is worked out from end_, remaining_ and
 * the unread bytes. Next sorts the header at the current position by its signature and by whether
 * its lengths land on the next signature. Bytes it cannot place go to SkipToNextHeader.
 */
#include "archive/AbZipDirectoryReader.h"

#include <algorithm>

#include "archive/AbZipBytes.h"
#include "archive/AbZipHeaders.h"

namespace archive {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::string_view kCentralSignature("PK\x01\x02", 4);
constexpr std::string_view kDigitalSignature("PK\x05\x05", 4);

}  // namespace

TAbZipDirectoryReader::TAbZipDirectoryReader(platform::TStream& aStream, std::int64_t aStart, std::int64_t aEnd)
    : stream_(aStream), end_(aEnd), remaining_(std::max<std::int64_t>(aEnd - aStart, 0)) {
    stream_.SetPosition(aStart);
}

std::string_view TAbZipDirectoryReader::Peek(std::size_t aCount) {
    if (buffer_.size() - used_ < aCount) {
        // Dropping the consumed prefix before a refill keeps the buffer near the size of the
        // largest request rather than the size of the directory.
        buffer_.erase(0, used_);
        used_ = 0;
        while (buffer_.size() < aCount && remaining_ > 0) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining_, std::max<std::size_t>(aCount - buffer_.size(), kChunk)));
            const std::size_t old = buffer_.size();
            buffer_.resize(old + want);
            const std::size_t got = stream_.Read(buffer_.data() + old, want);
            buffer_.resize(old + got);
            remaining_ -= static_cast<std::int64_t>(got);
            if (got == 0) {
                remaining_ = 0;  // the file is shorter than the directory claims
                break;
            }
        }
    }
    return std::string_view(buffer_).substr(used_);
}

void TAbZipDirectoryReader::SkipToNextHeader() {
    // Consuming one byte first means a signature at the current position is not found again, so
    // each call moves forward.
    Consume(1);
    for (;;) {
        const std::string_view bytes = Peek(kChunk);
        if (const std::size_t found = bytes.find(kCentralSignature); found != std::string_view::npos) {
            Consume(found);
            return;
        }
        // Keep the last three bytes: they may begin a signature.
        if (bytes.size() < kCentralSignature.size()) {
            Consume(bytes.size());
            return;
        }
        Consume(bytes.size() - (kCentralSignature.size() - 1));
    }
}

TAbZipDirectoryReader::TPiece TAbZipDirectoryReader::Next() {
    TPiece piece;
    piece.position = Position();
    if (AtEnd())
        return piece;
    std::string_view bytes = Peek(TAbZipDirectoryFileHeader::kFixedSize);
    // A length of 0 means fewer than 46 bytes remain; unless such a tail starts with the digital
    // signature, it becomes an unreadable piece.
    const std::size_t length = TAbZipDirectoryFileHeader::LengthAt(bytes);
    // For a 60-byte header Peek(64) is asked, so the signature of whatever follows can be checked.
    if (length > 0)
        bytes = Peek(length + kCentralSignature.size());  // moves the buffer: views taken before are stale
    const std::string_view signature = bytes.substr(0, 4);
    // The record is left unconsumed, and the piece keeps kind pkEnd.
    if (signature == kDigitalSignature)
        return piece;
    const bool fits = length > 0 && bytes.size() >= length;
    const std::string_view after = fits ? bytes.substr(length, 4) : std::string_view();
    // Peek gives four bytes after the header unless the directory ends
    // first, so fewer than four mean that it ends within them.
    const bool endsCleanly = fits && (bytes.size() == length || after == kCentralSignature || after == kDigitalSignature);
    piece.length = static_cast<std::int64_t>(length);
    if (signature == kCentralSignature && fits &&
        (endsCleanly || bytes.substr(4, length - 4).find(kCentralSignature) == std::string_view::npos)) {
        piece.kind = TKind::pkEntry;
        piece.header = bytes.substr(0, length);
        Consume(length);
        return piece;
    }
    if (endsCleanly) {
        // Only a header with a wrong signature reaches here; its copy gets the central signature
        // so that LoadFromBytes accepts it.
        repaired_.assign(bytes.substr(0, length));
        repaired_.replace(0, kCentralSignature.size(), kCentralSignature);
        piece.kind = TKind::pkDamagedEntry;
        piece.header = repaired_;
        Consume(length);
        return piece;
    }
    piece.kind = TKind::pkUnreadable;
    SkipToNextHeader();
    // The run's length is how far the skip moved, one byte or more.
    piece.length = Position() - piece.position;
    return piece;
}

}  // namespace archive
