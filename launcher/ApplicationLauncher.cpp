// The program entry: one update of the work folder at a time; a second
// start says so and ends.
#include <iostream>

#include "launcher/CommandLine.h"
#include "launcher/RunLauncher.h"
#include "launcher/UpdateSettings.h"
#include "platform/FileUtils.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstanceLock.h"

// The public key that releases must be signed with, chosen when building
// (KT_UPDATE_PUBLIC_KEY): compiled in, so that nothing at run time can
// swap it. Empty when updates need no signature.
constexpr const char* kUpdatePublicKey = KT_UPDATE_PUBLIC_KEY;

int main(int argc, char** argv) {
    if (const auto status = launcher::HandleCommandLine(argc, argv, std::cout, std::cerr, kUpdatePublicKey))
        return *status;
    for (const std::string& problem : launcher::ReadUpdateSettings().problems)
        std::cerr << launcher::kApplicationTitle << ": " << problem << std::endl;
    // The lock lives in the work folder itself, so that every start that
    // updates it (a desktop session, cron, ssh) takes turns, whatever its
    // runtime folder. Held until the process ends. A lock file we may not
    // use must not keep the user from working: the run goes on without it
    // and says so. A work folder that cannot be made is reported by the run.
    const std::string work = launcher::WorkFolder();
    std::string lockProblem;
    std::unique_ptr<platform::SingleInstanceLock> lock;
    if (platform::ForceDirectories(work)) {
        lock = std::make_unique<platform::SingleInstanceLock>(work + "/" + launcher::kLockFile);
        lockProblem = lock->Problem();
        if (!lock->Acquired() && lockProblem.empty()) {
            const std::string text = "another launcher is updating " + work + "; this start ends without doing anything";
            std::cerr << launcher::kApplicationTitle << ": " << text << std::endl;
            launcher::LauncherLog::AddTo(work + "/" + launcher::kLogFile, text);
            return 0;
        }
    }
    auto application = platform::CreateApplication(argc, argv);
    return launcher::RunLauncher(*application, platform::ShellOpen, lockProblem, kUpdatePublicKey);
}
