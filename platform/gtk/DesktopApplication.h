// The application on a desktop: GTK's main loop drives the thread's
// ThreadLoop through a GlibLoopSource, messages are modal dialogs.
#pragma once

#include <memory>

#include "platform/Application.h"
#include "platform/gtk/GlibLoopSource.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class DesktopApplication : public Application {
public:
    // gtk_init_check must have succeeded.
    DesktopApplication();

    std::unique_ptr<ProgressWindow> CreateProgressWindow() override;
    bool ShowsWindow() const override { return true; }
    void Run() override;
    void Terminate() override;
    void ProcessMessages() override;
    void WaitMessage(int timeoutMs) override;
    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& message) override;

private:
    void RunDialog(int type, const std::string& text);

    GlibLoopSource source_;
    GtkWidget* mainWindow_ = nullptr;  // the parent of dialogs, while it exists
};

}  // namespace platform
