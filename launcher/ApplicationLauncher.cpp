// The program entry: one instance per user; a second one ends at once.
#include <iostream>

#include "launcher/CommandLine.h"
#include "launcher/RunLauncher.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstanceLock.h"

// The public key that releases must be signed with, chosen when building
// (KT_UPDATE_PUBLIC_KEY): compiled in, so that nothing at run time can
// swap it. Empty when updates need no signature.
constexpr const char* kUpdatePublicKey = KT_UPDATE_PUBLIC_KEY;

int main(int argc, char** argv) {
    if (const auto status = launcher::HandleCommandLine(argc, argv, std::cout, std::cerr, kUpdatePublicKey))
        return *status;
    // Held until the process ends. A lock file we may not use (another
    // user's, in the shared /tmp) must not keep the user from working: the
    // run goes on without it and says so.
    platform::SingleInstanceLock lock("launcher_callcenter_km");
    if (!lock.Acquired() && lock.Problem().empty())
        return 0;
    auto application = platform::CreateApplication(argc, argv);
    return launcher::RunLauncher(*application, platform::ShellOpen, lock.Problem(), kUpdatePublicKey);
}
