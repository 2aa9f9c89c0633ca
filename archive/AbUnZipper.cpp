/*
 * Passes the unzipper's extraction settings to its archive. Each setter stores its value and hands
 * it on at once when an archive is open, and InitArchive hands every stored value to each newly
 * made archive, so settings take effect whether given before or after opening. InitArchive also
 * wires the events and, for zip archives, the item routines; the extract and test calls only
 * forward.
 */
#include "archive/AbUnZipper.h"

#include "archive/AbUnzipItem.h"

namespace archive {

void TAbCustomUnZipper::SetExtractOptions(TAbExtractOptions aOptions) {
    FExtractOptions = aOptions;
    if (FArchive)
        FArchive->SetExtractOptions(aOptions);
}

void TAbCustomUnZipper::SetPasswordRetries(std::uint8_t aRetries) {
    FPasswordRetries = aRetries;
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPasswordRetries(aRetries);
}

void TAbCustomUnZipper::SetExtractThreads(int aThreads) {
    // Counts below 1, such as 0 or -4, are stored as 1, so the archive is never given fewer than
    // one thread.
    FExtractThreads = aThreads < 1 ? 1 : aThreads;
    if (FArchive)
        FArchive->SetExtractThreads(FExtractThreads);
}

void TAbCustomUnZipper::InitArchive() {
    TAbCustomZipBrowser::InitArchive();
    FArchive->SetExtractOptions(FExtractOptions);
    FArchive->SetExtractThreads(FExtractThreads);
    // The answer starts as yes, so without a handler every existing file is overwritten; a handler
    // gets the name and can change the answer.
    FArchive->OnConfirmOverwrite = [this](std::string& aName, bool& aConfirm) {
        aConfirm = true;
        if (OnConfirmOverwrite)
            OnConfirmOverwrite(aName, aConfirm);
    };
    // The retries, password event and item routines below exist only on a zip archive; when
    // ZipArchive gives none, the setup ends here.
    TAbZipArchive* zip = ZipArchive();
    if (!zip)
        return;
    zip->SetPasswordRetries(FPasswordRetries);
    zip->OnNeedPassword = [this](TObject&, std::string& aNewPassword) {
        // Without a handler the answer is the current password, unchanged.
        if (OnNeedPassword) {
            OnNeedPassword(*this, aNewPassword);
            SetPassword(aNewPassword);
        }
    };
    zip->ExtractHelper = ExtractZipItem;
    zip->ExtractToStreamHelper = ExtractZipItemToStream;
    zip->TestHelper = TestZipItem;
    // The decode-aside routine has no archive parameter, so this zip archive is bound in as its
    // Sender.
    zip->DecodeAsideHelper = [zip](const TAbZipItem& aItem, platform::TStream& aReader, const std::string& aFolder,
                                   const TAbProgressEvent& aOnProgress) {
        return DecodeZipItemAside(*zip, aItem, aReader, aFolder, aOnProgress);
    };
}

void TAbCustomUnZipper::ExtractFiles(const std::string& aFileMask) { RequireArchive().ExtractFiles(aFileMask); }

void TAbCustomUnZipper::ExtractFilesEx(const std::string& aFileMask, const std::string& aExclusionMask) {
    RequireArchive().ExtractFilesEx(aFileMask, aExclusionMask);
}

void TAbCustomUnZipper::ExtractAt(int aIndex, const std::string& aNewName) {
    RequireArchive().ExtractAt(aIndex, aNewName);
}

void TAbCustomUnZipper::ExtractToStream(const std::string& aFileName, platform::TStream& aToStream) {
    RequireArchive().ExtractToStream(aFileName, aToStream);
}

void TAbCustomUnZipper::ExtractTaggedItems() { RequireArchive().ExtractTaggedItems(); }

void TAbCustomUnZipper::TestTaggedItems() { RequireArchive().TestTaggedItems(); }

void TAbCustomUnZipper::TestAt(int aIndex) { RequireArchive().TestAt(aIndex); }

}  // namespace archive
