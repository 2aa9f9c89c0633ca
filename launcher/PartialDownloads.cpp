#include "launcher/PartialDownloads.h"

#include <filesystem>

#include "launcher/Sha256.h"
#include "platform/FileContents.h"
#include "platform/FileSystem.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"

namespace launcher {

namespace {

struct Record {
    std::string url, version;
    std::int64_t size = 0;
};

// Lines "url=", "version=" and "size="; a URL or version never holds a
// line break (the manifest and the header parser see to that).
Record ReadRecord(const std::string& path) {
    Record record;
    std::string text;
    if (platform::ReadFileContents(path, text) != platform::FileReadStatus::frsRead)
        return record;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        if (line.starts_with("url="))
            record.url = line.substr(4);
        else if (line.starts_with("version="))
            record.version = line.substr(8);
        else if (line.starts_with("size=") && line.size() > 5 && line.size() < 20 &&
                 line.find_first_not_of("0123456789", 5) == std::string::npos)
            record.size = std::stoll(line.substr(5));
    }
    return record;
}

}  // namespace

PartialDownloads::PartialDownloads(std::string workFolder) : folder_(std::move(workFolder) + "/" + kFolder) {}

std::unique_ptr<PartialDownloads::File> PartialDownloads::Open(const std::string& url, std::size_t entry,
                                                               const std::string& version) {
    platform::ForceDirectories(folder_);
    const std::string path = folder_ + "/" + Sha256Hex(url).substr(0, 32) + "-" + std::to_string(entry);
    const Record record = ReadRecord(path + ".ini");
    const bool resume = !version.empty() && record.url == url && record.version == version && record.size > 0;
    auto file = std::make_unique<File>(path, path + ".ini", url, version, resume);
    if (!resume)
        platform::RemoveFile(path + ".ini");
    return file;
}

void PartialDownloads::Keep(File& file) noexcept {
    try {
        if (file.Size() > 0 && !file.IfRange().empty()) {
            file.Checkpoint();
            return;
        }
    } catch (const std::exception&) {
        // A download that cannot be recorded is simply not continued.
    }
    Forget(file);
}

void PartialDownloads::Forget(File& file) noexcept {
    platform::RemoveFile(file.RecordPath());
    platform::RemoveFile(file.FileName());
    std::error_code ec;
    std::filesystem::remove(folder_, ec);  // only when nothing else is kept
}

void PartialDownloads::Clear() noexcept {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

// A kept download whose file is shorter than its record (the disk lost
// what was not synced) starts over.
PartialDownloads::File::File(const std::string& path, const std::string& record, const std::string& url,
                             const std::string& version, bool resume)
    : TFileStream(path, resume && std::filesystem::exists(path) ? platform::TFileMode::fmOpenReadWrite
                                                                : platform::TFileMode::fmCreate),
      record_(record), url_(url), version_(version) {
    const std::int64_t recorded = resume ? ReadRecord(record).size : 0;
    if (recorded > 0 && Size() >= recorded) {
        SetSize(recorded);
        resumeFrom_ = recorded;
    } else {
        SetSize(0);
    }
    Seek(resumeFrom_, platform::TSeekOrigin::soBeginning);
}

// The date of the Last-Modified line.
std::string PartialDownloads::File::IfRange() const {
    const auto colon = version_.find(':');
    return colon == std::string::npos ? "" : std::string(platform::TrimBlanks(version_.substr(colon + 1)));
}

std::size_t PartialDownloads::File::Write(const void* aBuffer, std::size_t aCount) {
    const std::size_t written = TFileStream::Write(aBuffer, aCount);
    sinceCheckpoint_ += static_cast<std::int64_t>(written);
    if (sinceCheckpoint_ >= kCheckpointBytes && !IfRange().empty()) {
        try {
            Checkpoint();
        } catch (const platform::EFilerError&) {
            // The download goes on; only a resume after a crash would start
            // from an older checkpoint.
        }
    }
    return written;
}

void PartialDownloads::File::Checkpoint() {
    sinceCheckpoint_ = 0;
    Sync();
    const std::string text = "url=" + url_ + "\nversion=" + version_ + "\nsize=" + std::to_string(Size()) + "\n";
    if (!platform::ReplaceFileContents(record_, text))
        throw platform::EWriteError("Cannot record the download in \"" + record_ + "\"");
}

}  // namespace launcher
