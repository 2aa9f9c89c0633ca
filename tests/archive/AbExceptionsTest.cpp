/*
 * Checks the archive layer's exception types: the error code and message text of each one, that
 * the format-specific base types catch their members, that a bad-stream error wraps an inner
 * failure, and how TAbArchive::ErrorToClassAndCode sorts archive, I/O, stream and other failures
 * into an error class and a code. Each table row throws from a lambda, so the exception arrives
 * through a real throw and is caught by its base type, as a caller would see it.
 */
#include "archive/AbExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "archive/AbArchive.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"

namespace {

using namespace archive;

// Every row is caught as EAbException, so a type that does not derive from it escapes the handler
// and fails the test instead of being checked.
TEST(AbExceptions, TextsAndCodes) {
    const struct {
        // raise throws the exception; code and text are then what ErrorCode() and what() must
        // report for it.
        std::function<void()> raise;
        std::int32_t code;
        const char* text;
    } cases[] = {
        {[] { throw EAbZipVersion(); }, 1, "Cannot extract file - newer version required"},
        {[] { throw EAbZipInvalidMethod(); }, 2, "Cannot extract file - unsupported compression method"},
        {[] { throw EAbZipNoExtraction(); }, 3, "Cannot extract file - no extraction support provided"},
        {[] { throw EAbZipInvalidPassword(); }, 4, "Cannot extract file - invalid password"},
        {[] { throw EAbZipNoInsertion(); }, 5, "Cannot insert file - no insertion support provided"},
        {[] { throw EAbZipInvalidFactor(); }, 6, "Invalid Reduce Factor"},
        {[] { throw EAbUserAbort(); }, 9, "Process aborted by user"},
        {[] { throw EAbArchiveBusy(); }, 10, "Archive is busy - cannot process new requests"},
        {[] { throw EAbZipBadSpanStream(); }, 11, "Spanned archives must be opened as file streams"},
        {[] { throw EAbZipSpanOverwrite(); }, 12, "Cannot update an existing spanned disk set"},
        {[] { throw EAbNoSuchDirectory(); }, 15, "Directory does not exist"},
        {[] { throw EAbBadStream(); }, 17, "Invalid Stream"},
        {[] { throw EAbZipBadCRC(); }, 19, "Failed CRC Check"},
        {[] { throw EAbFileNotFound(); }, 21, "File not found"},
        {[] { throw EAbZipInvalidLFH(); }, 22, "Invalid Local File Header entry"},
        {[] { throw EAbNoArchive(); }, 23, "Archive does not exist - Filename is blank"},
        {[] { throw EAbZipInvalid(); }, 24, "Invalid file - not a PKZip file"},
        {[] { throw EAbReadError(); }, 25, "Error reading archive"},
        {[] { throw EAbUnsafePath(); }, 26, "Item name leads outside the base directory"},
        {[] { throw EAbZipBadSize(); }, 27, "Extracted size does not match the stored size"},
        {[] { throw EAbUnhandledType(); }, 28, "Unhandled Archive Type"},
        {[] { throw EAbSpanningNotSupported(); }, 29, "Spanning not supported by this Archive type"},
        {[] { throw EAbGzipInvalid(); }, 29, "Invalid Gzip"},
        {[] { throw EAbBBSReadTooManyBytes(12); }, 40, "BBS: request to read too many bytes [12]"},
        {[] { throw EAbBBSSeekOutsideBuffer(); }, 41, "BBS: New position is outside the buffer"},
        {[] { throw EAbBBSInvalidOrigin(); }, 42, "BBS: Invalid Origin value"},
        {[] { throw EAbNoCabinetDll(); }, 50, "Cannot load cabinet.dll"},
        {[] { throw EAbVMSInvalidOrigin(3); }, 101, "VMS: invalid origin 3, should be 0, 1, 2"},
        {[] { throw EAbVMSErrorOpenSwap("s"); }, 102, "VMS: Cannot open swap file s"},
        {[] { throw EAbVMSSeekFail("s"); }, 103, "VMS: Failed to seek in swap file s"},
        {[] { throw EAbVMSReadFail(5, "s"); }, 104, "VMS: Failed to read 5 bytes from swap file s"},
        {[] { throw EAbVMSWriteFail(5, "s"); }, 105, "VMS: Failed to write 5 bytes to swap file s"},
        {[] { throw EAbGzipBadCRC(); }, 201, "Bad CRC"},
        {[] { throw EAbGzipBadFileSize(); }, 202, "Bad File Size"},
        {[] { throw EAbTarInvalid(); }, 220, "Invalid Tar"},
        {[] { throw EAbTarBadFileName(); }, 221, "File name too long"},
        {[] { throw EAbTarBadLinkName(); }, 222, "Symbolic link path too long"},
        {[] { throw EAbTarBadOp(); }, 223, "Unsupported Operation"},
    };
    // When raise returns without throwing, ADD_FAILURE records that and the loop goes on to the
    // next row.
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised for " << c.text;
        } catch (const EAbException& e) {
            // The text goes into the failure message, so a wrong code names its row.
            EXPECT_EQ(e.ErrorCode(), c.code) << c.text;
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// Catching by a group type shows that each format's exceptions derive from it; for example, a zip
// CRC failure is also an EAbZipException.
TEST(AbExceptions, FormatGroupsCatchTheirMembers) {
    EXPECT_THROW(throw EAbZipBadCRC(), EAbZipException);
    EXPECT_THROW(throw EAbTarInvalid(), EAbTarException);
    EXPECT_THROW(throw EAbGzipBadCRC(), EAbGzipException);
    EXPECT_THROW(throw EAbNoCabinetDll(), EAbCabException);
}

// CreateInner joins the outer text and the inner exception's what() with CR LF, giving "Invalid
// Stream\r\ndisk gone", while the code stays 17 and the inner exception_ptr stays set.
TEST(AbExceptions, BadStreamCarriesItsInnerFailure) {
    const EAbBadStream e = EAbBadStream::CreateInner(std::make_exception_ptr(std::runtime_error("disk gone")));
    EXPECT_STREQ(e.what(), "Invalid Stream\r\ndisk gone");
    EXPECT_EQ(e.ErrorCode(), 17);
    EXPECT_TRUE(e.InnerException());
}

// ErrorToClassAndCode takes any std::exception. Archive errors keep their own code, and
// EInOutError passes on its code (13 here). The stream-read, file-open and file-create errors map
// to their own classes with code 0, and anything else falls to ecOther with code 0.
TEST(ErrorToClassAndCode, Table) {
    const struct {
        std::function<void()> raise;
        TAbErrorClass errorClass;
        std::int32_t code;
    } cases[] = {
        {[] { throw EAbZipBadCRC(); }, ecArchive, 19},
        {[] { throw platform::EInOutError("x", 13); }, ecInOutError, 13},
        {[] { throw platform::EReadError("Stream read error"); }, ecFilerError, 0},
        {[] { throw platform::EFOpenError("x"); }, ecFileOpenError, 0},
        {[] { throw platform::EFCreateError("x"); }, ecFileCreateError, 0},
        {[] { throw std::runtime_error("x"); }, ecOther, 0},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            TAbErrorClass errorClass;
            std::int32_t code;
            // It is called through the class name, with no archive instance.
            TAbArchive::ErrorToClassAndCode(e, errorClass, code);
            EXPECT_EQ(errorClass, c.errorClass) << e.what();
            EXPECT_EQ(code, c.code) << e.what();
        }
    }
}

}  // namespace
