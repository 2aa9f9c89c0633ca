// The application object: the program's message loop, its title, modal
// messages and the default display of errors that no handler caught.
//
// Two back ends implement it: DesktopApplication (a GTK window) and
// HeadlessApplication (no display: progress and messages go to the
// terminal). Both run the calling thread's ThreadLoop, so components that
// post messages to themselves work the same under either.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ProgressWindow.h"

namespace platform {

class Application {
public:
    Application();
    virtual ~Application();

    // The application of this process, or nullptr when there is none:
    // components that wait synchronously pump its messages, and errors that
    // no handler caught go to its display.
    static Application* Current();

    void SetTitle(const std::string& title) { title_ = title; }
    const std::string& Title() const { return title_; }

    virtual std::unique_ptr<ProgressWindow> CreateProgressWindow() = 0;
    // Whether a person watches a window (not a terminal or nobody): worth
    // slowing a display down for.
    virtual bool ShowsWindow() const { return false; }

    // Processes messages until Terminate.
    virtual void Run() = 0;
    // Tells the message loop to end once the current handler returns.
    virtual void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    // Handles every message that is pending now, then returns.
    virtual void ProcessMessages() = 0;
    // Waits up to timeoutMs until a message is there (for the thread's loop
    // or the window system); it may already handle some.
    virtual void WaitMessage(int timeoutMs) = 0;

    // A message the user must acknowledge; returns when the user has.
    virtual void ShowMessage(const std::string& text) = 0;
    // The default display of an error that no handler caught.
    virtual void ShowException(const std::string& message) = 0;
    // A line of the program's log, shown where a user is watching: printed
    // on the terminal without a display, nowhere with a window.
    virtual void ShowLogLine(const std::string&) {}

    // Runs handler; an exception that escapes it is shown by ShowException
    // instead of ending the program.
    void Guard(const std::function<void()>& handler);

    // The default display of an uncaught error: the current application's,
    // or standard error when there is none.
    static void ShowUnhandled(const std::string& message);

protected:
    void SetTerminated() { terminated_ = true; }

private:
    std::string title_;
    bool terminated_ = false;
};

// The desktop back end when a display can be opened, else the headless one.
// Takes the toolkit's command-line options out of argc/argv.
std::unique_ptr<Application> CreateApplication(int& argc, char**& argv);

}  // namespace platform
