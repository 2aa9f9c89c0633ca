// The launcher's small progress window as the window toolkit shows it: a
// caption, a status label, a percentage label and a progress bar running from
// 0 to 100. The toolkit back ends (a real window, or lines on the terminal)
// implement the drawing; the values live here.
#pragma once

#include <functional>
#include <string>

namespace platform {

class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;

    void SetCaption(const std::string& text);
    void SetStatusText(const std::string& text);
    void SetPercentText(const std::string& text);
    // Clamped to 0..100.
    void SetPosition(int position);

    const std::string& Caption() const { return caption_; }
    const std::string& StatusText() const { return status_; }
    const std::string& PercentText() const { return percent_; }
    int Position() const { return position_; }

    // Keeps the program's button out of the desktop's task bar.
    virtual void HideFromTaskbar() = 0;
    // Colours as 0xRRGGBB: the bar's background and the bar itself.
    virtual void SetBarColors(unsigned background, unsigned bar) = 0;
    virtual void Show() = 0;

    // Called when the user closes the window.
    std::function<void()> OnClose;

protected:
    virtual void ShowCaption() = 0;
    virtual void ShowStatusText() = 0;
    virtual void ShowPercentText() = 0;
    virtual void ShowPosition() = 0;

private:
    std::string caption_;
    std::string status_;
    std::string percent_;
    int position_ = 0;
};

}  // namespace platform
