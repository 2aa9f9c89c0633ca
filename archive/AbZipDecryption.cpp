/*
 * Builds one decrypting stream per password attempt over the raw item stream. Ownership of the raw
 * stream passes only to the attempt that succeeds.
 */
#include "archive/AbZipDecryption.h"

#include <string>

#include "archive/AbExceptions.h"
#include "codecs/AbDfDecryptStream.h"
#include "platform/SecureWipe.h"

namespace archive {

namespace {

// Asks the archive's handler for a password; false when it answered with
// an empty one.
bool AskPassword(TAbZipArchive& aArchive) {
    if (!aArchive.OnNeedPassword)
        return true;
    std::string answer = aArchive.Password();
    aArchive.OnNeedPassword(aArchive, answer);
    const bool given = !answer.empty();
    if (given)
        aArchive.SetPassword(answer);
    platform::WipeString(answer);
    return given;
}

}  // namespace

std::unique_ptr<platform::TStream> OpenDecryptingStream(TAbZipArchive& aArchive, std::unique_ptr<platform::TStream> aRaw,
                                                        std::uint32_t aCheckValue) {
    int attempts = 0;
    bool aborted = false;
    if (aArchive.Password().empty()) {
        AskPassword(aArchive);
        // The first question counts. With PasswordRetries 3 that allows three checks, against four
        // when a password was already set.
        ++attempts;
        if (aArchive.Password().empty())
            throw EAbZipInvalidPassword();
    }
    for (;;) {
        if (aborted)
            throw EAbUserAbort();
        // Built over a reference, so after a failed check aRaw is still there for the next
        // attempt.
        auto decrypting = std::make_unique<codecs::TAbDfDecryptStream>(*aRaw, aArchive.Password(), aCheckValue);
        if (decrypting->IsValid()) {
            decrypting->OwnStream(std::move(aRaw));
            return decrypting;
        }
        if (++attempts > aArchive.PasswordRetries())
            throw EAbZipInvalidPassword();
        // An empty answer throws EAbUserAbort at the top of the loop, before any further check.
        aborted = !AskPassword(aArchive);
    }
}

}  // namespace archive
