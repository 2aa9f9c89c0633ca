/*
 * Builds the message texts of the exception classes whose text depends on an argument (a byte
 * count, a file name, an origin value or a libbz2 result code), each passing its fixed ErrorCode.
 */
#include "archive/AbExceptions.h"

namespace archive {

// The inner exception is rethrown only to read its text; a null pointer leaves the plain "Invalid
// Stream".
EAbBadStream EAbBadStream::CreateInner(std::exception_ptr aInnerException) {
    std::string message = "Invalid Stream";
    try {
        if (aInnerException)
            std::rethrow_exception(aInnerException);
    } catch (const std::exception& inner) {
        message += "\r\n";
        message += inner.what();
    } catch (...) {
        // An inner failure without a text adds nothing to the message.
    }
    // The inner exception is kept for InnerException even when it added no text.
    return EAbBadStream(message, std::move(aInnerException));
}

EAbBBSReadTooManyBytes::EAbBBSReadTooManyBytes(std::int64_t aCount)
    : EAbZipException("BBS: request to read too many bytes [" + std::to_string(aCount) + "]", 40) {}

EAbVMSInvalidOrigin::EAbVMSInvalidOrigin(int aOrigin)
    : EAbZipException("VMS: invalid origin " + std::to_string(aOrigin) + ", should be 0, 1, 2", 101) {}

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& aFileName)
    : EAbZipException("VMS: Cannot open swap file " + aFileName, 102) {}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& aFileName)
    : EAbZipException("VMS: Failed to seek in swap file " + aFileName, 103) {}

EAbVMSReadFail::EAbVMSReadFail(std::int64_t aCount, const std::string& aFileName)
    : EAbZipException("VMS: Failed to read " + std::to_string(aCount) + " bytes from swap file " + aFileName, 104) {}

EAbVMSWriteFail::EAbVMSWriteFail(std::int64_t aCount, const std::string& aFileName)
    : EAbZipException("VMS: Failed to write " + std::to_string(aCount) + " bytes to swap file " + aFileName, 105) {}

EAbBzip2Error::EAbBzip2Error(int aLibraryCode)
    : EAbException([aLibraryCode] {
          // Maps the negative libbz2 results the decoder raises to readable texts; any other code,
          // such as an init failure, is shown as its number. All of them share kErrorCode 230.
          switch (aLibraryCode) {
          case -3: return std::string("bzip2: not enough memory");
          case -4: return std::string("bzip2: the data is damaged (CRC error)");
          case -5: return std::string("bzip2: not bzip2 data");
          case -7: return std::string("bzip2: the data ends too early");
          default: return "bzip2: error " + std::to_string(aLibraryCode);
          }
      }(), kErrorCode) {}

}  // namespace archive
