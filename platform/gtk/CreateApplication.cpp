#include <gtk/gtk.h>

#include <iostream>

#include "platform/HeadlessApplication.h"
#include "platform/gtk/DesktopApplication.h"

namespace platform {

std::unique_ptr<Application> CreateApplication(int& argc, char**& argv) {
    if (gtk_init_check(&argc, &argv))
        return std::make_unique<DesktopApplication>();
    return std::make_unique<HeadlessApplication>(std::cout, std::cerr);
}

}  // namespace platform
