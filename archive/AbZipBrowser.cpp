/*
 * Keeps the password and the tar flag on the browser and pushes them onto whichever archive is
 * open. SetPassword reaches an open zip archive at once. InitArchive applies both values to a
 * newly opened archive.
 */
#include "archive/AbZipBrowser.h"

#include "archive/AbCompressedTarArchive.h"
#include "platform/SecureWipe.h"

namespace archive {

TAbCustomZipBrowser::~TAbCustomZipBrowser() { platform::WipeString(FPassword); }

void TAbCustomZipBrowser::SetPassword(const std::string& aPassword) {
    platform::ReplaceSecret(FPassword, aPassword);
    // With no zip archive open, the password waits in FPassword for InitArchive.
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPassword(aPassword);
}

std::string TAbCustomZipBrowser::ZipfileComment() const {
    const TAbZipArchive* zip = ZipArchive();
    return zip ? zip->ZipfileComment() : std::string();
}

void TAbCustomZipBrowser::SetTarAutoHandle(bool aValue) {
    FTarAutoHandle = aValue;
    const auto* compressed = dynamic_cast<TAbCompressedTarArchive*>(FArchive.get());
    if (compressed && compressed->TarAutoHandle() != aValue)
        Reopen();
}

void TAbCustomZipBrowser::InitArchive() {
    // The base class runs first because it creates the archive that the settings below apply to.
    TAbBaseBrowser::InitArchive();
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPassword(FPassword);
    if (auto* compressed = dynamic_cast<TAbCompressedTarArchive*>(FArchive.get()))
        compressed->SetTarAutoHandle(FTarAutoHandle);
}

}  // namespace archive
