/*
 * Runs the application on GTK's main loop: a GlibLoopSource feeds the thread loop's records into
 * GTK's iterations, where the quit record ends the main loop and any other record goes to its
 * sink, while message and error texts appear as modal dialogs parented to the progress window
 * while it is visible.
 */
#include "platform/gtk/DesktopApplication.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/gtk/GtkProgressWindow.h"

namespace platform {

DesktopApplication::DesktopApplication()
    : source_(
          ThreadLoop::Current(),
          [this](LoopMessage& message) {
              if (message.msg == kQuitMessage)
                  Terminate();
              else
                  ThreadLoop::Current().DispatchMessage(message);
          },
          [this](const std::string& error) { ShowException(error); }) {}

std::unique_ptr<ProgressWindow> DesktopApplication::CreateProgressWindow() {
    auto window = std::make_unique<GtkProgressWindow>();
    mainWindow_ = window->Widget();
    // gtk_widget_destroyed clears mainWindow_ when the window is destroyed, so RunDialog never
    // uses a dead widget.
    g_signal_connect(mainWindow_, "destroy", G_CALLBACK(gtk_widget_destroyed), &mainWindow_);
    return window;
}

void DesktopApplication::Run() {
    g_set_application_name(Title().c_str());
    // A terminate that came before Run skips gtk_main, which nothing would quit otherwise.
    if (!Terminated())
        gtk_main();
}

void DesktopApplication::Terminate() {
    Application::Terminate();
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void DesktopApplication::ProcessMessages() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

void DesktopApplication::WaitMessage(int timeoutMs) {
    if (gtk_events_pending())
        return;
    // One blocking turn of the main loop ends at the first event of any
    // source: the thread's loop, the window system, or this time-out.
    bool expired = false;
    const guint timer = g_timeout_add(static_cast<guint>(std::max(timeoutMs, 0)), [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    gtk_main_iteration_do(TRUE);
    // A timer that did not fire is removed so it cannot later write to expired after this frame is
    // gone.
    if (!expired)
        g_source_remove(timer);
}

void DesktopApplication::ShowMessage(const std::string& text) {
    RunDialog(GTK_MESSAGE_INFO, text);
}

void DesktopApplication::ShowException(const std::string& message) {
    RunDialog(GTK_MESSAGE_ERROR, message);
}

void DesktopApplication::RunDialog(int type, const std::string& text) {
    GtkWindow* parent = mainWindow_ && gtk_widget_get_visible(mainWindow_) ? GTK_WINDOW(mainWindow_) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GtkMessageType(type), GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Title().c_str());
    // gtk_dialog_run turns a nested main loop until the dialog is answered; the loop source may
    // recurse, so records keep being dispatched meanwhile.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace platform
