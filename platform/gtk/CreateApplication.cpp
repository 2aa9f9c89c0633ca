#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>

#include "platform/HeadlessApplication.h"
#include "platform/gtk/DesktopApplication.h"

namespace platform {

std::unique_ptr<Application> CreateApplication(int& argc, char**& argv) {
    if (gtk_init_check(&argc, &argv))
        return std::make_unique<DesktopApplication>();
    // A display was named but cannot be used: said, since whoever started
    // the program waits for a window otherwise.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* name = std::getenv(variable);
        if (name && *name) {
            std::cerr << "cannot open the display " << name << " (" << variable << "); running without a window"
                      << std::endl;
            break;
        }
    }
    return std::make_unique<HeadlessApplication>(std::cout, std::cerr);
}

}  // namespace platform
