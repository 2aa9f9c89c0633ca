// The launcher's run sequence, apart from the program entry so that tests
// can run it on an application of their own.
#pragma once

#include "launcher/TForm1.h"

namespace launcher {

// Creates the window, runs it through its events and the application's
// message loop, and performs the exit launch. Errors that escape an event
// go to the application's error display; the sequence goes on.
void RunLauncher(platform::Application& application, TForm1::OpenAction open);

}  // namespace launcher
