// One container type (KT_FUZZ_FAMILY: zip, tar, gzip or bzip2, a tar inside
// the last two included) opened from memory as the extractor opens a file:
// listed, every item tested, then every item extracted below a fresh base
// folder. Failures must be clean exceptions or reported item failures, and
// nothing may appear outside the base folder: no file, no folder, no link
// that leads out of it, no hard link to a file elsewhere.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include "TempDir.h"
#include "archive/AbBzip2Archive.h"
#include "archive/AbCharset.h"
#include "archive/AbGzipArchive.h"
#include "archive/AbUnZipper.h"
#include "archive/AbZipItem.h"
#include "archive/AbZipTimes.h"
#include "platform/MemoryStream.h"

namespace fs = std::filesystem;

namespace {

// The type to open the input as: the family's own probe picks a tar inside
// gzip or bzip2; whatever else the input looks like, it is opened as the
// family's plain type.
archive::TAbArchiveType TypeOf(platform::TStream& aStream) {
    archive::TAbArchiveType type = archive::atUnknown;
    if (KT_FUZZ_FAMILY == archive::atGzip)
        type = archive::ProbeGzip(aStream);
    else if (KT_FUZZ_FAMILY == archive::atBzip2)
        type = archive::ProbeBzip2(aStream);
    aStream.SetPosition(0);
    return type == archive::atUnknown ? KT_FUZZ_FAMILY : type;
}

bool IsInside(const fs::path& aPath, const fs::path& aFolder) {
    const fs::path relative = aPath.lexically_normal().lexically_relative(aFolder);
    return !relative.empty() && *relative.begin() != "..";
}

// The sandbox holds only root/a/b/out and what is below out; links below
// out resolve to places below out; every name of a file is below out.
void CheckSandbox(const fs::path& aRoot, const fs::path& aOut) {
    const fs::path realOut = fs::canonical(aOut);
    struct Names {
        nlink_t seen = 0, links = 0;
    };
    std::map<ino_t, Names> files;  // the names of each file found below out
    for (auto it = fs::recursive_directory_iterator(aRoot); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (path == aRoot / "a" || path == aRoot / "a" / "b" || path == aOut)
            continue;
        if (!IsInside(path, aOut))
            std::abort();  // written outside the base folder
        if (it->is_symlink()) {
            std::error_code ec;
            const fs::path target = fs::weakly_canonical(path, ec);
            if (!ec && target != realOut && !IsInside(target, realOut))
                std::abort();  // a link that leads out of the base folder
            continue;
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ++files[st.st_ino].seen;
            files[st.st_ino].links = st.st_nlink;
        }
    }
    for (const auto& [inode, names] : files)
        if (names.links > names.seen)
            std::abort();  // a hard link to a file outside the base folder
}

// Folders that an archive made unreadable or unwritable open again, so
// that the sandbox can be checked and removed when not running as root.
void OpenFolders(const fs::path& aFolder) {
    std::error_code ec;
    fs::permissions(aFolder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator(aFolder, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            OpenFolders(entry.path());
}

void List(const archive::TAbUnZipper& aUnZipper) {
    for (int i = 0; i < aUnZipper.Count(); ++i) {
        const archive::TAbArchiveItem& item = aUnZipper.Items(i);
        archive::PrintableText(item.FileName());
        if (const auto* zip = dynamic_cast<const archive::TAbZipItem*>(&item)) {
            std::int64_t time = 0;
            archive::ZipItemUnixTime(*zip, time);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    static testsupport::TempDir sandbox;
    const fs::path root = sandbox.path();
    const fs::path out = root / "a" / "b" / "out";
    fs::create_directories(out);

    platform::TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    archive::TAbUnZipper unzipper;
    unzipper.SetExtractOptions({archive::eoCreateDirs, archive::eoRestorePath});
    unzipper.SetPassword("test");
    unzipper.SetPasswordRetries(0);
    unzipper.SetTarAutoHandle(true);
    unzipper.SetBaseDirectory(out.string());
    unzipper.SetArchiveType(TypeOf(stream));
    unzipper.SetForceType(true);
    try {
        unzipper.SetStream(&stream);
        List(unzipper);
        for (int i = 0; i < unzipper.Count(); ++i) {
            try {
                unzipper.TestAt(i);
            } catch (const std::exception&) {
            }
        }
        for (int i = 0; i < unzipper.Count(); ++i)
            unzipper.Items(i).SetTagged(true);
        unzipper.ExtractTaggedItems();
    } catch (const std::exception&) {
    }
    unzipper.SetStream(nullptr);
    OpenFolders(root);
    CheckSandbox(root, out);
    fs::remove_all(root / "a");
    return 0;
}
