/*
 * Each setter stores the value first and then calls the back end's Show hook, so the hook can read
 * it through the matching getter. A position of 150 is stored and shown as 100.
 */
#include "platform/ProgressWindow.h"

#include <algorithm>

namespace platform {

void ProgressWindow::SetCaption(const std::string& text) {
    caption_ = text;
    ShowCaption();
}

void ProgressWindow::SetStatusText(const std::string& text) {
    status_ = text;
    ShowStatusText();
}

void ProgressWindow::SetPercentText(const std::string& text) {
    percent_ = text;
    ShowPercentText();
}

void ProgressWindow::SetPosition(int position) {
    position_ = std::clamp(position, 0, 100);
    ShowPosition();
}

}  // namespace platform
