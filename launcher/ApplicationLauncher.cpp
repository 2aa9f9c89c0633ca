// The program entry: one instance per user; a second one ends at once.
#include "launcher/RunLauncher.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstanceLock.h"

int main(int argc, char** argv) {
    // Held until the process ends.
    platform::SingleInstanceLock lock("launcher_callcenter_km");
    if (!lock.Acquired())
        return 0;
    auto application = platform::CreateApplication(argc, argv);
    launcher::RunLauncher(*application, platform::ShellOpen);
    return 0;
}
