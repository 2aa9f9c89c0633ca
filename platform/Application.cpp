/*
 * Keeps one process-wide pointer to the most recently constructed Application, and routes errors
 * that no handler caught to it, or to standard error when there is none.
 */
#include "platform/Application.h"

#include <exception>
#include <iostream>

namespace platform {

namespace {
Application* current = nullptr;
}

Application::Application() {
    current = this;
}

Application::~Application() {
    // Destroying an older application later leaves a newer one current.
    if (current == this)
        current = nullptr;
}

Application* Application::Current() {
    return current;
}

void Application::ShowUnhandled(const std::string& message) {
    if (current)
        current->ShowException(message);
    else
        std::cerr << message << std::endl;
}

void Application::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

}  // namespace platform
