// Downloads kept across starts, so that a large file whose download was
// cut off (a lost connection, the deadline, a closed window, a killed
// process) continues where it stopped instead of starting over.
//
// Every download is written to ".kt-partial/<id>" in the work folder (id:
// from the URL's digest and the entry's place in the manifest, so that two
// entries of one URL never share a file). Beside it, "<id>.ini" records the URL, the
// version the server gave (its Last-Modified line) and how many bytes are
// on the disk for sure: the file is synced before the record is written,
// at every checkpoint and when the download is given up, so after a crash
// or a power cut the recorded bytes are good ones. The next download of the
// same URL and version asks only for the rest (a range request with
// If-Range, so a server whose file changed meanwhile sends it whole).
// Without a version there is nothing to check the rest against, and the
// download starts over.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileStream.h"

namespace launcher {

class PartialDownloads {
public:
    static constexpr const char* kFolder = ".kt-partial";
    // What a download writes between two records of its progress.
    static constexpr std::int64_t kCheckpointBytes = 8 * 1024 * 1024;

    class File;

    explicit PartialDownloads(std::string workFolder);

    // The file a download of url at version goes to, positioned after the
    // bytes it already holds of that version (none otherwise). Throws
    // platform::EFCreateError / EInOutError when it cannot be made.
    std::unique_ptr<File> Open(const std::string& url, std::size_t entry, const std::string& version);

    // The download was given up: what it holds is synced and recorded for
    // the next start. Never throws; a download that cannot be kept starts
    // over next time.
    void Keep(File& file) noexcept;

    // The download is complete and the file has been moved elsewhere (or
    // is useless): its record goes.
    void Forget(File& file) noexcept;

    // Removes every kept download: called after a run that brought
    // everything up to date, when none of them can be needed any more.
    void Clear() noexcept;

private:
    std::string folder_;
};

class PartialDownloads::File : public platform::TFileStream {
public:
    File(const std::string& path, const std::string& record, const std::string& url, const std::string& version,
         bool resume);

    // Where the download continues (0: from its start), and the date the
    // server's file must still have for that.
    std::int64_t ResumeFrom() const { return resumeFrom_; }
    std::string IfRange() const;

    std::size_t Write(const void* aBuffer, std::size_t aCount) override;

    // Syncs the file and records how much of it is good.
    void Checkpoint();

    const std::string& RecordPath() const { return record_; }

private:
    std::string record_, url_, version_;
    std::int64_t resumeFrom_ = 0;
    std::int64_t sinceCheckpoint_ = 0;
};

}  // namespace launcher
