#include "archive/AbExceptions.h"

namespace archive {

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

}  // namespace archive
