/*
 * Runs the application's message loop without a display. Run blocks on the current thread's
 * ThreadLoop until it yields no message or the application is terminated. ProcessMessages
 * dispatches what is already queued without waiting. The progress window and all messages become
 * text lines on the two streams.
 */
#include "platform/HeadlessApplication.h"

#include <csignal>

#include "platform/ThreadLoop.h"

namespace platform {

namespace {

// Prints a line whenever what a person would see changes.
class TerminalProgressWindow : public ProgressWindow {
public:
    explicit TerminalProgressWindow(std::ostream& out) : out_(out) {}

    void HideFromTaskbar() override {}
    void SetBarColors(unsigned, unsigned) override {}
    // Nothing is printed before Show, so changes made while hidden appear together in the first
    // line.
    void Show() override {
        shown_ = true;
        PrintLine();
    }

protected:
    // Caption and position changes print nothing by themselves. The caption shows up in the next
    // status or percent line.
    void ShowCaption() override {}
    void ShowStatusText() override { PrintLine(); }
    void ShowPercentText() override { PrintLine(); }
    void ShowPosition() override {}

private:
    void PrintLine() {
        if (!shown_)
            return;
        std::string line = "[" + Caption() + "] " + StatusText() + " " + PercentText();
        // A line equal to the previous one is skipped, so repeated updates with no visible change
        // print once.
        if (line == lastLine_)
            return;
        lastLine_ = line;
        // std::endl flushes, so each line appears at once, even through a pipe.
        out_ << line << std::endl;
    }

    std::ostream& out_;
    bool shown_ = false;
    std::string lastLine_;
};

}  // namespace

HeadlessApplication::HeadlessApplication(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
    // A reader that goes away (the output piped into head) must not end the
    // run halfway: what it would have printed is dropped instead.
    std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<ProgressWindow> HeadlessApplication::CreateProgressWindow() {
    return std::make_unique<TerminalProgressWindow>(out_);
}

void HeadlessApplication::Run() {
    ThreadLoop& loop = ThreadLoop::Current();
    LoopMessage message;
    while (!Terminated()) {
        if (!loop.GetMessage(message)) {
            SetTerminated();
            break;
        }
        Guard([&] { loop.DispatchMessage(message); });
    }
}

void HeadlessApplication::ProcessMessages() {
    ThreadLoop& loop = ThreadLoop::Current();
    LoopMessage message;
    while (loop.PeekMessage(message)) {
        // A quit message found while draining only marks the application terminated, and the
        // messages still queued are dispatched.
        if (message.msg == kQuitMessage)
            SetTerminated();
        else
            Guard([&] { loop.DispatchMessage(message); });
    }
}

void HeadlessApplication::WaitMessage(int timeoutMs) {
    ThreadLoop::Current().WaitForInput(timeoutMs);
}

void HeadlessApplication::ShowMessage(const std::string& text) {
    err_ << Title() << ": " << text << std::endl;
}

void HeadlessApplication::ShowException(const std::string& message) {
    err_ << Title() << ": error: " << message << std::endl;
}

void HeadlessApplication::ShowLogLine(const std::string& line) {
    out_ << line << std::endl;
}

}  // namespace platform
