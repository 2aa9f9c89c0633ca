#include "archive/AbZipBrowser.h"

#include "platform/SecureWipe.h"

namespace archive {

TAbCustomZipBrowser::~TAbCustomZipBrowser() { platform::WipeString(FPassword); }

void TAbCustomZipBrowser::SetPassword(const std::string& aPassword) {
    platform::ReplaceSecret(FPassword, aPassword);
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPassword(aPassword);
}

std::string TAbCustomZipBrowser::ZipfileComment() const {
    const TAbZipArchive* zip = ZipArchive();
    return zip ? zip->ZipfileComment() : std::string();
}

void TAbCustomZipBrowser::InitArchive() {
    TAbBaseBrowser::InitArchive();
    if (TAbZipArchive* zip = ZipArchive())
        zip->SetPassword(FPassword);
}

}  // namespace archive
