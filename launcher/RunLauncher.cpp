#include "launcher/RunLauncher.h"

namespace launcher {

void RunLauncher(platform::Application& application, TForm1::OpenAction open) {
    application.SetTitle(kApplicationTitle);
    TForm1 form(application, std::move(open));
    application.Guard([&] { form.FormCreate(); });
    form.Window->Show();
    application.Guard([&] { form.FormShow(); });
    application.Run();
    application.Guard([&] { form.FormDestroy(); });
}

}  // namespace launcher
