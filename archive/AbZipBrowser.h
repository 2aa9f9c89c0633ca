// The zip layer of the archive components: the password for encrypted
// items, the zip archive's comment, and the tar auto-handling flag of the
// gzip and bzip2 types: whether a tar inside them is unpacked and its
// items presented (default: no, the decompressed tar is the one item).
#pragma once

#include <string>

#include "archive/AbBaseBrowser.h"
#include "archive/AbZipArchive.h"

namespace archive {

class TAbCustomZipBrowser : public TAbBaseBrowser {
public:
    ~TAbCustomZipBrowser() override;

    // The password for encrypted items, passed on to the open zip archive;
    // the old one is wiped from memory when it is replaced or the
    // component goes.
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& aPassword);
    bool TarAutoHandle() const { return FTarAutoHandle; }
    // Reloads an open gzip or bzip2 archive whose own flag differs.
    void SetTarAutoHandle(bool aValue);

    // The open zip archive, or nullptr for none or another type.
    TAbZipArchive* ZipArchive() const { return dynamic_cast<TAbZipArchive*>(FArchive.get()); }
    // The zip archive's comment (raw bytes); empty for other types.
    std::string ZipfileComment() const;

protected:
    void InitArchive() override;

private:
    std::string FPassword;
    bool FTarAutoHandle = false;
};

}  // namespace archive
