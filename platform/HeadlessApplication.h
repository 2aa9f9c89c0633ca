// The application without a display: runs the thread's message loop and
// writes the progress window's changes and all messages to the terminal.
#pragma once

#include <ostream>

#include "platform/Application.h"

namespace platform {

class HeadlessApplication : public Application {
public:
    // Progress and log lines go to out, messages and errors to err.
    HeadlessApplication(std::ostream& out, std::ostream& err);

    std::unique_ptr<ProgressWindow> CreateProgressWindow() override;
    void Run() override;
    void ProcessMessages() override;
    void WaitMessage(int timeoutMs) override;
    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& message) override;
    void ShowLogLine(const std::string& line) override;

private:
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace platform
