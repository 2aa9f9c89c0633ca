// The progress window as a real GTK window: client area 294 x 67, fixed
// size, only a close box, white, centred on the screen, kept out of the task
// bar; two labels in bold green 8 pt Tahoma (or the desktop's sans font) and
// a marquee progress bar, green on white, that fills up at 100 %.
#pragma once

#include "platform/ProgressWindow.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace platform {

class GtkProgressWindow : public ProgressWindow {
public:
    GtkProgressWindow();
    ~GtkProgressWindow() override;

    void HideFromTaskbar() override;
    void SetBarColors(unsigned background, unsigned bar) override;
    void Show() override;

    GtkWidget* Widget() const { return window_; }

protected:
    void ShowCaption() override;
    void ShowStatusText() override;
    void ShowPercentText() override;
    void ShowPosition() override;

private:
    static int OnDelete(GtkWidget*, void*, GtkProgressWindow* self);
    static int OnPulse(GtkProgressWindow* self);
    static void OnRealize(GtkWidget* widget, GtkProgressWindow* self);

    GtkWidget* window_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* percent_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkCssProvider* colors_ = nullptr;
    unsigned pulseSource_ = 0;
};

}  // namespace platform
