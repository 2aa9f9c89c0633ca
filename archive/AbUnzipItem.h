// Extraction of single zip items: the routines the unzipper assigns to a
// zip archive's ExtractHelper, ExtractToStreamHelper and TestHelper.
//
// Every item is checked before its bytes count: its local header must sit
// where the directory says and its data must end before the next entry
// begins (TAbZipItem::DataLimit); the decoded output must have exactly the
// declared size (more is cut off at once) and the declared CRC-32.
//
// Files are written to a temporary file in the target folder and renamed
// over the target only once all checks have passed, so a failed item
// leaves no partial file behind and an older good copy stays in place; a
// program that has called platform::RemoveFilesOnInterrupt also loses the
// temporary file when it is interrupted. Symbolic link items become links
// (AbZipLinks.h). The item's time (AbZipTimes.h) becomes the file's time;
// an item without a valid one gets none, which is no failure. Its Unix mode, when it has one, is
// applied less the umask and never with setuid, setgid or sticky bits; an
// MS-DOS read-only flag removes the write bits. Folders keep their owner's
// access, and get their mode and time once the extraction call is over.
//
// Methods: stored (0), Shrink (1), Reduce (2 to 5), Implode (6), Deflate
// (8), Deflate64 (9), bzip2 (12), LZMA (14), WavPack (97) and PPMd (98);
// any other fails its item before a password is asked for. Traditionally encrypted items are decrypted on the way to the
// decoder (AbZipDecryption.h); AES (method 99) and strong encryption (flag
// bit 6) fail with messages of their own, never as a wrong password.
#pragma once

#include <memory>
#include <string>

#include "archive/AbZipArchive.h"
#include "platform/Stream.h"
#include "platform/TempFileStream.h"

namespace archive {

void ExtractZipItem(TAbZipArchive& Sender, TAbZipItem& Item, const std::string& UseName);
// Decodes the item, which is neither encrypted nor a link or folder, from
// Reader (another stream over Sender's archive) into a new file in Folder
// that has the item's mode and time but no name yet, with OnProgress as
// the decoder's progress event (not the archive's). For worker threads
// (AbItemDecoders.h): Sender is only read.
std::unique_ptr<platform::TTempFileStream> DecodeZipItemAside(TAbZipArchive& Sender, const TAbZipItem& Item,
                                                              platform::TStream& Reader, const std::string& Folder,
                                                              const TAbProgressEvent& OnProgress);
// Writes the item's bytes into OutStream at its position; on failure what
// was written stays there.
void ExtractZipItemToStream(TAbZipArchive& Sender, TAbZipItem& Item, platform::TStream& OutStream);
// Checks the local header against the directory entry (flags, time, date,
// CRC-32, sizes and raw name; EAbZipInvalidLFH on a difference)
// and decodes the item without keeping its bytes.
void TestZipItem(TAbZipArchive& Sender, TAbZipItem& Item);

}  // namespace archive
