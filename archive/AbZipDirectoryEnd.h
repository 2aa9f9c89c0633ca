// Finding a zip archive's central directory from the end of the file.
//
// The end record. Candidates are searched from the end of the file
// backwards, and the first one that describes this file wins: a Zip64
// locator precedes it, or a central header sits where its size or its
// offset puts the directory. Bytes that merely look like an end record
// (inside an archive comment, say) practically never pass that. A record
// with its comment normally lies in the last 22 + 65,535 bytes; further
// back, where something was appended to a finished archive, a candidate
// must also have its offsets exactly right, so that a zip stored inside
// another file's data is not taken for the archive.
//
// Bytes in front of the archive. A program stub or other data put in front
// of an archive without adjusting its offsets shifts everything: the
// directory then lies that many bytes after where the end record says, and
// so does every local header. The shift is where the directory really
// starts (the end record's position less the directory's size) minus where
// the record says it starts; the archive reads every offset with it.
#pragma once

#include <cstdint>

#include "archive/AbZipHeaders.h"
#include "platform/Stream.h"

namespace archive {

// The position of the end-of-central-directory record, with the stream left
// there; -1 (and the position unchanged) when there is none. When no
// candidate describes the file, the last one whose comment fits is taken,
// so that reading the directory can say what is wrong.
std::int64_t LocateDirectoryEnd(platform::TStream& aStream);

// Where the central directory lies in the file.
struct TAbDirectoryPlacement {
    std::int64_t start = 0;  // its first byte
    std::int64_t end = 0;    // the byte after it: the Zip64 record or the end record
    std::int64_t shift = 0;  // add to every offset the archive declares
    bool zip64 = false;      // the counts come from a Zip64 record
};

// Reads the end record at aEndRecord into aFooter, with the values of the
// Zip64 record when it has one, and works out where the directory lies.
// EAbZipInvalid when the records contradict themselves beyond repair,
// EReadError when the file ends inside one of them.
TAbDirectoryPlacement ReadDirectoryEnd(platform::TStream& aStream, std::int64_t aEndRecord,
                                       TAbZipDirectoryFileFooter& aFooter);

}  // namespace archive
