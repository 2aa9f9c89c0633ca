// The exception family of the archive subsystem. Every archive failure
// carries a fixed message text and a numeric ErrorCode, so that a caller can
// tell failures apart without parsing texts (the item-failure event passes
// only the code on).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace archive {

class EAbException : public std::runtime_error {
public:
    explicit EAbException(const std::string& aMessage, std::int32_t aErrorCode = 0)
        : std::runtime_error(aMessage), errorCode_(aErrorCode) {}
    std::int32_t ErrorCode() const { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// Grouping classes: catch these to handle every failure of one format.
class EAbZipException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbTarException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbGzipException : public EAbException {
public:
    using EAbException::EAbException;
};
class EAbCabException : public EAbException {
public:
    using EAbException::EAbException;
};

// The classes with a fixed text and code and no arguments.
#define KT_AB_FIXED_EXCEPTION(Name, Parent, Code, Text)          \
    class Name : public Parent {                                  \
    public:                                                       \
        static constexpr std::int32_t kErrorCode = Code;          \
        Name() : Parent(Text, Code) {}                            \
    };

KT_AB_FIXED_EXCEPTION(EAbZipVersion, EAbZipException, 1, "Cannot extract file - newer version required")
KT_AB_FIXED_EXCEPTION(EAbZipInvalidMethod, EAbZipException, 2, "Cannot extract file - unsupported compression method")
KT_AB_FIXED_EXCEPTION(EAbZipNoExtraction, EAbZipException, 3, "Cannot extract file - no extraction support provided")
KT_AB_FIXED_EXCEPTION(EAbZipInvalidPassword, EAbZipException, 4, "Cannot extract file - invalid password")
KT_AB_FIXED_EXCEPTION(EAbZipNoInsertion, EAbZipException, 5, "Cannot insert file - no insertion support provided")
KT_AB_FIXED_EXCEPTION(EAbZipInvalidFactor, EAbZipException, 6, "Invalid Reduce Factor")
KT_AB_FIXED_EXCEPTION(EAbUserAbort, EAbException, 9, "Process aborted by user")
KT_AB_FIXED_EXCEPTION(EAbArchiveBusy, EAbException, 10, "Archive is busy - cannot process new requests")
KT_AB_FIXED_EXCEPTION(EAbZipBadSpanStream, EAbZipException, 11, "Spanned archives must be opened as file streams")
KT_AB_FIXED_EXCEPTION(EAbZipSpanOverwrite, EAbZipException, 12, "Cannot update an existing spanned disk set")
KT_AB_FIXED_EXCEPTION(EAbNoSuchDirectory, EAbException, 15, "Directory does not exist")
KT_AB_FIXED_EXCEPTION(EAbZipBadCRC, EAbZipException, 19, "Failed CRC Check")
KT_AB_FIXED_EXCEPTION(EAbFileNotFound, EAbException, 21, "File not found")
KT_AB_FIXED_EXCEPTION(EAbZipInvalidLFH, EAbZipException, 22, "Invalid Local File Header entry")
KT_AB_FIXED_EXCEPTION(EAbNoArchive, EAbException, 23, "Archive does not exist - Filename is blank")
KT_AB_FIXED_EXCEPTION(EAbZipInvalid, EAbZipException, 24, "Invalid file - not a PKZip file")
KT_AB_FIXED_EXCEPTION(EAbReadError, EAbZipException, 25, "Error reading archive")
// An item name that would lead outside the base folder (a ".." part or a
// NUL character); the item is not written.
KT_AB_FIXED_EXCEPTION(EAbUnsafePath, EAbException, 26, "Item name leads outside the base directory")
// The decoded data is longer or shorter than the size the directory
// declares; longer output is cut off at once (decompression bombs).
KT_AB_FIXED_EXCEPTION(EAbZipBadSize, EAbZipException, 27, "Extracted size does not match the stored size")
KT_AB_FIXED_EXCEPTION(EAbUnhandledType, EAbException, 28, "Unhandled Archive Type")
KT_AB_FIXED_EXCEPTION(EAbSpanningNotSupported, EAbException, 29, "Spanning not supported by this Archive type")
KT_AB_FIXED_EXCEPTION(EAbGzipInvalid, EAbGzipException, 29, "Invalid Gzip")
// The item's entry in the archive's directory could not be read; the item
// cannot be extracted, but the others can.
KT_AB_FIXED_EXCEPTION(EAbDamagedItem, EAbException, 30, "Damaged directory entry")
// A folder on the item's way below the base folder is a symbolic link:
// writing through it could land anywhere, so nothing is written.
KT_AB_FIXED_EXCEPTION(EAbLinkInPath, EAbException, 31, "Item path runs through a symbolic link")
// A symbolic link item whose target, seen from the link's folder, is
// absolute or climbs out of the base folder.
KT_AB_FIXED_EXCEPTION(EAbUnsafeLink, EAbException, 32, "Symbolic link leads outside the base directory")
KT_AB_FIXED_EXCEPTION(EAbBadLinkTarget, EAbException, 33, "Symbolic link target is empty or too long")
KT_AB_FIXED_EXCEPTION(EAbZipAesNotSupported, EAbZipException, 34, "AES encryption is not supported")
// Flag bit 6: the item is encrypted with a certificate or a strong cipher
// that only its writer's own tools can read.
KT_AB_FIXED_EXCEPTION(EAbZipStrongEncryptionNotSupported, EAbZipException, 35, "Strong encryption is not supported")
// A hard link item whose target is not a file inside the base folder.
KT_AB_FIXED_EXCEPTION(EAbUnsafeHardLink, EAbException, 37, "Hard link target is not a file inside the base directory")
// An item of a tar inside a gzip or bzip2 file whose compressed data is damaged.
KT_AB_FIXED_EXCEPTION(EAbCompressedDataDamaged, EAbException, 36, "The compressed data of the archive is damaged")
KT_AB_FIXED_EXCEPTION(EAbBBSSeekOutsideBuffer, EAbZipException, 41, "BBS: New position is outside the buffer")
KT_AB_FIXED_EXCEPTION(EAbBBSInvalidOrigin, EAbZipException, 42, "BBS: Invalid Origin value")
KT_AB_FIXED_EXCEPTION(EAbNoCabinetDll, EAbCabException, 50, "Cannot load cabinet.dll")
KT_AB_FIXED_EXCEPTION(EAbGzipBadCRC, EAbGzipException, 201, "Bad CRC")
KT_AB_FIXED_EXCEPTION(EAbGzipBadFileSize, EAbGzipException, 202, "Bad File Size")
KT_AB_FIXED_EXCEPTION(EAbTarInvalid, EAbTarException, 220, "Invalid Tar")
KT_AB_FIXED_EXCEPTION(EAbTarBadFileName, EAbTarException, 221, "File name too long")
KT_AB_FIXED_EXCEPTION(EAbTarBadLinkName, EAbTarException, 222, "Symbolic link path too long")
KT_AB_FIXED_EXCEPTION(EAbTarBadOp, EAbTarException, 223, "Unsupported Operation")
// A tar item whose data runs past the end of the archive.
KT_AB_FIXED_EXCEPTION(EAbTarTruncated, EAbTarException, 224, "Item data runs past the end of the archive")
// Devices, FIFOs and sockets are never created from an archive.
KT_AB_FIXED_EXCEPTION(EAbTarSpecialItem, EAbTarException, 225, "Devices, FIFOs and other special items are not extracted")

#undef KT_AB_FIXED_EXCEPTION

// "Invalid Stream"; CreateInner appends CR LF and the inner failure's text
// and keeps the inner exception.
class EAbBadStream : public EAbException {
public:
    static constexpr std::int32_t kErrorCode = 17;
    EAbBadStream() : EAbException("Invalid Stream", kErrorCode) {}
    static EAbBadStream CreateInner(std::exception_ptr aInnerException);
    std::exception_ptr InnerException() const { return innerException_; }

private:
    EAbBadStream(const std::string& aMessage, std::exception_ptr aInner)
        : EAbException(aMessage, kErrorCode), innerException_(std::move(aInner)) {}
    std::exception_ptr innerException_;
};

// The classes whose texts carry a number or a file name.
class EAbBBSReadTooManyBytes : public EAbZipException {
public:
    explicit EAbBBSReadTooManyBytes(std::int64_t aCount);
};
class EAbVMSInvalidOrigin : public EAbZipException {
public:
    explicit EAbVMSInvalidOrigin(int aOrigin);
};
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
    explicit EAbVMSErrorOpenSwap(const std::string& aFileName);
};
class EAbVMSSeekFail : public EAbZipException {
public:
    explicit EAbVMSSeekFail(const std::string& aFileName);
};
class EAbVMSReadFail : public EAbZipException {
public:
    EAbVMSReadFail(std::int64_t aCount, const std::string& aFileName);
};
// Damaged bzip2 data; the text says what libbz2 found (aLibraryCode is
// its negative result).
class EAbBzip2Error : public EAbException {
public:
    static constexpr std::int32_t kErrorCode = 230;
    explicit EAbBzip2Error(int aLibraryCode);
};
class EAbVMSWriteFail : public EAbZipException {
public:
    EAbVMSWriteFail(std::int64_t aCount, const std::string& aFileName);
};

}  // namespace archive
