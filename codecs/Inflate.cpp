#include "codecs/Inflate.h"

#include <exception>

#include "codecs/AbDfDecoder.h"

namespace codecs {

namespace {

enum class TOutcome { Complete, PartSizeReached, Aborted };

// Rethrows a failure that ended the decoding, as the caller is to see it.
[[noreturn]] void RaiseFailure(const std::exception_ptr& aFailure) {
    try {
        std::rethrow_exception(aFailure);
    } catch (const EAbInternalInflateError& cause) {
        throw EAbInflateError(cause.what());
    }
}

}  // namespace

std::uint32_t Inflate(platform::TStream& aSource, platform::TStream& aDest, TAbDeflateHelper* aHelper) {
    TAbDeflateHelper helper;
    if (aHelper)
        helper.Assign(*aHelper);
    const std::int64_t destStart = aDest.Position();
    if (!helper.OnProgressStep())
        helper.SetStreamSize(0);
    else if (helper.StreamSize() == -1)
        helper.SetStreamSize(aSource.Size());

    const std::int32_t options = helper.Options();
    const bool deflate64 = (options & dfoDeflate64) != 0;
    const bool testOnly = (options & dfoTestOnly) != 0;
    TAbDfInBitStream input(aSource, helper.StreamSize(), helper.OnProgressStep());
    const std::int64_t sourceStart = aSource.Position();
    TAbDfOutputWindow window(aDest, deflate64, (options & dfoUseAdler32) == 0, helper.PartialSize(), testOnly);

    TOutcome outcome = TOutcome::Complete;
    std::exception_ptr failure;
    try {
        TAbDfDecoder decoder(input, window, deflate64);
        if (!decoder.Run())
            outcome = TOutcome::PartSizeReached;
    } catch (const EAbAbortProgress&) {
        outcome = TOutcome::Aborted;
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever ended the decoding, what was decoded reaches the destination
    // and the source stands after the data used. When one of these fails on
    // top of an earlier failure, the earlier one is the one to report.
    try {
        window.FinalFlush(outcome == TOutcome::PartSizeReached);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        input.RestoreSourcePosition();
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        RaiseFailure(failure);

    if (aHelper) {
        aHelper->SetNormalSize(testOnly ? window.Position() : aDest.Position() - destStart);
        aHelper->SetCompressedSize(aSource.Position() - sourceStart);
    }
    return outcome == TOutcome::Complete ? window.Checksum() : 0;
}

}  // namespace codecs
