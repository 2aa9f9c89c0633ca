// The launcher's own files that steer changes to the work folder: the
// journal a start carries out before anything else, and the record of what
// was installed, which decides what a release with prune removes. Both are
// written by the launcher, but a disk, a user or another program may leave
// anything there. Input: a mode byte, then the file's text. Mode bit 0:
// the text is the record and a release with prune is installed over it;
// otherwise the text is the journal and the next start recovers.
//
// Whatever the text says, nothing outside the work folder changes: not
// through "..", not through a link in the work folder that points outside,
// not through an absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "launcher/Release.h"

namespace fs = std::filesystem;

namespace {

// A work folder with a release in place, something staged, and a link to
// a folder outside whose one file must stay as it is.
void Prepare(const testsupport::TempDir& sandbox) {
    const std::string work = sandbox / "work";
    fs::create_directories(sandbox / "outside/sub");
    testsupport::WriteFile(sandbox / "outside/keep", "keep");
    fs::create_directories(work + "/app/lib");
    fs::create_directories(work + "/.kt-staging/tree-0/app");
    testsupport::WriteFile(work + "/notes.txt", "notes");
    testsupport::WriteFile(work + "/app/lib/a.jar", "a");
    testsupport::WriteFile(work + "/.kt-staging/file-0", "new");
    testsupport::WriteFile(work + "/.kt-staging/tree-0/app/b.jar", "b");
    fs::create_symlink(sandbox / "outside", work + "/link");
    fs::create_symlink("../outside", work + "/app/up");
}

bool OutsideUntouched(const testsupport::TempDir& sandbox) {
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox / "outside")) {
        (void)entry;
        ++entries;
    }
    std::size_t top = 0;
    for (const auto& entry : fs::directory_iterator(sandbox.path())) {
        (void)entry;
        ++top;
    }
    return entries == 2 && testsupport::ReadFile(sandbox / "outside/keep") == "keep" && top == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    testsupport::TempDir sandbox;
    Prepare(sandbox);
    const std::string work = sandbox / "work";
    launcher::Release release(work);
    if (data[0] & 1) {
        testsupport::WriteFile(work + "/" + launcher::Release::kInstallRecord, text);
        release.AddFile("notes.txt", "file-0", "notes.txt");
        release.AddTree("app.zip", "tree-0");
        release.Commit(true);
    } else {
        testsupport::WriteFile(work + "/" + launcher::Release::kJournal, text);
        const bool done = release.Recover().empty();
        // A journal carried out is gone afterwards, with the staging area.
        if (done && (fs::exists(fs::symlink_status(work + "/.kt-staging")) ||
                     fs::exists(fs::symlink_status(work + "/" + launcher::Release::kJournal))))
            std::abort();
    }
    if (!OutsideUntouched(sandbox))
        std::abort();
    return 0;
}
