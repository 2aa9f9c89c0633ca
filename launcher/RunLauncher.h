// The launcher's run sequence, apart from the program entry so that tests
// can run it on an application of their own.
#pragma once

#include <string>

#include "launcher/TForm1.h"

namespace launcher {

// Creates the window, runs it through its events and the application's
// message loop, and performs the exit launch. Errors that escape an event
// go to the application's error display; the sequence goes on. lockProblem
// says why the run goes on without the single-instance lock ("" when the
// caller holds it); updateKey is the public key releases must be signed
// with ("" for none). Returns the run's exit status (TForm1::ExitStatus).
int RunLauncher(platform::Application& application, TForm1::OpenAction open, const std::string& lockProblem = "",
                const std::string& updateKey = "");

}  // namespace launcher
