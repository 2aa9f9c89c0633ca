// The unzipper component: opens a zip archive by FileName (or Stream) and
// extracts its items below BaseDirectory.
//
//   archive::TAbUnZipper unzipper;
//   unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
//   unzipper.SetFileName("update.zip");
//   unzipper.SetBaseDirectory("/path/to/work");
//   unzipper.ExtractFiles("*.*");
//   if (unzipper.FailureCount() > 0) ... // some items were not extracted
//
// A failing item does not stop the extraction: it is reported through
// OnProcessItemFailure and counted (FailureCount, FirstFailure); so is an
// item whose folder cannot be created. A damaged directory counts as a
// failure from the moment the archive is opened (TAbBaseBrowser). What
// stops an extraction is raised: no archive (EAbNoArchive), a missing
// folder without eoCreateDirs, an abort from a progress handler.
#pragma once

#include <cstdint>
#include <string>

#include "archive/AbZipBrowser.h"

namespace archive {

class TAbCustomUnZipper : public TAbCustomZipBrowser {
public:
    TAbExtractOptions ExtractOptions() const { return FExtractOptions; }
    void SetExtractOptions(TAbExtractOptions aOptions);
    std::uint8_t PasswordRetries() const { return FPasswordRetries; }
    void SetPasswordRetries(std::uint8_t aRetries);
    // How many threads an extraction of a zip archive opened by its file
    // name may decode items on (1, the default: only the calling thread).
    // Encrypted items, links and folders are always done on the calling
    // thread; every event still fires there, in archive order (see
    // TAbArchive::SetExtractThreads for item progress).
    int ExtractThreads() const { return FExtractThreads; }
    void SetExtractThreads(int aThreads);

    // Each raises EAbNoArchive without an open archive; see TAbArchive.
    void ExtractFiles(const std::string& aFileMask);
    void ExtractFilesEx(const std::string& aFileMask, const std::string& aExclusionMask);
    void ExtractAt(int aIndex, const std::string& aNewName);
    void ExtractToStream(const std::string& aFileName, platform::TStream& aToStream);
    void ExtractTaggedItems();
    void TestTaggedItems();
    void TestAt(int aIndex);

    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbNeedPasswordEvent OnNeedPassword;

protected:
    void InitArchive() override;

private:
    TAbExtractOptions FExtractOptions{eoCreateDirs};
    std::uint8_t FPasswordRetries = 3;
    int FExtractThreads = 1;
};

class TAbUnZipper : public TAbCustomUnZipper {};

}  // namespace archive
