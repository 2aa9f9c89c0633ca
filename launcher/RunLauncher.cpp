/*
 * Sets the title and builds the form, then runs FormCreate, Show, FormShow, the message loop and
 * FormDestroy in that order, each event inside Guard, and returns the form's exit status.
 */
#include "launcher/RunLauncher.h"

namespace launcher {

int RunLauncher(platform::Application& application, TForm1::OpenAction open, const std::string& lockProblem,
                const std::string& updateKey) {
    application.SetTitle(kApplicationTitle);
    TForm1 form(application, std::move(open), lockProblem, updateKey);
    application.Guard([&] { form.FormCreate(); });
    form.Window->Show();
    application.Guard([&] { form.FormShow(); });
    application.Run();
    application.Guard([&] { form.FormDestroy(); });
    return form.ExitStatus();
}

}  // namespace launcher
