// The password side of reading a traditionally encrypted zip item: which
// password to try, how often, when to ask for another one, and when to give
// up. The decryption itself is codecs::TAbDfDecryptStream.
//
// The sequence, with the archive's Password, PasswordRetries and
// OnNeedPassword:
// 1. Without a password, ask for one (this counts as an attempt); still
//    none: EAbZipInvalidPassword, before any item data is read.
// 2. Check the password against the item's encryption header. On success
//    the decrypting stream is returned. On failure count the attempt; with
//    more attempts than PasswordRetries: EAbZipInvalidPassword. Otherwise
//    ask again and repeat 2.
// Asking calls OnNeedPassword with the current password: a non-empty
// answer becomes the archive's Password (and is kept for the next items),
// an empty one ends the item with EAbUserAbort. Without a handler the same
// password is tried again.
//
// A wrong password passes the check once in about 256 tries; the data then
// decrypts to noise, which the decoder or the CRC-32 check rejects.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/AbZipArchive.h"
#include "platform/Stream.h"

namespace archive {

// aRaw stands at the item's encryption header and ends with its data;
// aCheckValue's high byte is what the header's last byte must decrypt to.
// The returned stream owns aRaw.
std::unique_ptr<platform::TStream> OpenDecryptingStream(TAbZipArchive& aArchive, std::unique_ptr<platform::TStream> aRaw,
                                                        std::uint32_t aCheckValue);

}  // namespace archive
