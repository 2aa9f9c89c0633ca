/*
 * Builds the GTK progress window: a fixed-size top-level window with a status label, a
 * right-aligned percentage label and a progress bar, all styled through the CSS class kt-progress.
 * The Show methods copy the inherited caption, texts and position into the widgets, and a pulse
 * timer moves the bar as a marquee while the position is below 100. Bar colours sit in a second,
 * replaceable style provider, and closing the window only hides it and calls OnClose.
 */
#include "platform/gtk/GtkProgressWindow.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace platform {

namespace {

// The fixed look of the window; the bar colours come separately.
const char* const kStyle = R"css(
window.kt-progress { background-color: #ffffff; }
label.kt-progress { font-family: Tahoma, sans-serif; font-size: 8pt; font-weight: bold; color: rgb(0, 128, 0); }
progressbar.kt-progress trough, progressbar.kt-progress progress {
  min-height: 25px; border-radius: 0; background-image: none; box-shadow: none;
}
progressbar.kt-progress trough { border: 1px solid #bcbcbc; }
progressbar.kt-progress progress { border: none; }
)css";

// With the pulse step of 0.08 set in the constructor, the marquee moves 0.8 of the bar's length
// per second.
constexpr int kPulseMilliseconds = 100;

void Style(GtkWidget* widget, GtkCssProvider* provider) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    // The class is what the selectors in kStyle and in SetBarColors match on.
    gtk_style_context_add_class(context, "kt-progress");
    // A style context's provider applies to that one widget, hence one call per widget.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkCssProvider* ProviderFrom(const char* css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    // Parse errors are not reported; the caller owns the returned reference.
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    return provider;
}

}  // namespace

GtkProgressWindow::GtkProgressWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_default_size(GTK_WINDOW(window_), 294, 67);

    // Layout in pixels of the client area: the labels' top at 12, the
    // status label's left at 8, the percentage right-aligned to end at 282,
    // the bar at (8, 28) with size 272 x 25.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(column, 294, 67);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_top(row, 12);
    gtk_widget_set_margin_start(row, 8);
    // The end margin of 12 makes the percentage label end at 294 - 12 = 282.
    gtk_widget_set_margin_end(row, 12);
    status_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status_), 0.0f);
    percent_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(percent_), 1.0f);
    gtk_widget_set_size_request(percent_, 20, 13);
    gtk_box_pack_start(GTK_BOX(row), status_, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), percent_, FALSE, FALSE, 0);

    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, 272, 25);
    // Start alignment keeps the bar at its requested 272 pixels instead of stretching across the
    // 294-pixel column, so it ends at 8 + 272 = 280.
    gtk_widget_set_halign(bar_, GTK_ALIGN_START);
    gtk_widget_set_valign(bar_, GTK_ALIGN_START);
    gtk_widget_set_margin_start(bar_, 8);
    gtk_widget_set_margin_top(bar_, 2);
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar_), 0.08);

    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), bar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    GtkCssProvider* style = ProviderFrom(kStyle);
    for (GtkWidget* w : {window_, status_, percent_, bar_})
        Style(w, style);
    // The style contexts keep their own references; this drops the one from creation.
    g_object_unref(style);

    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "realize", G_CALLBACK(OnRealize), this);
}

GtkProgressWindow::~GtkProgressWindow() {
    // The pulse timeout holds this, so it is removed before the object goes.
    if (pulseSource_)
        g_source_remove(pulseSource_);
    if (colors_)
        g_object_unref(colors_);
    gtk_widget_destroy(window_);
}

void GtkProgressWindow::HideFromTaskbar() {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
}

void GtkProgressWindow::SetBarColors(unsigned background, unsigned bar) {
    char css[256];
    // Masking to 24 bits gives exactly six hex digits, e.g. 0x1234567 prints as 234567; the text
    // stays well under 256 bytes.
    std::snprintf(css, sizeof css,
                  "progressbar.kt-progress trough { background-color: #%06x; }\n"
                  "progressbar.kt-progress progress { background-color: #%06x; }\n",
                  background & 0xffffffu, bar & 0xffffffu);
    GtkCssProvider* provider = ProviderFrom(css);
    GtkStyleContext* context = gtk_widget_get_style_context(bar_);
    // The earlier colours provider is taken off the bar before the new one goes on, so providers
    // never pile up.
    if (colors_) {
        gtk_style_context_remove_provider(context, GTK_STYLE_PROVIDER(colors_));
        g_object_unref(colors_);
    }
    colors_ = provider;
    // One step above the fixed style, so these colours win.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(colors_), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void GtkProgressWindow::Show() {
    gtk_widget_show_all(window_);
    // Starts the pulse or fills the bar to match the current position.
    ShowPosition();
}

void GtkProgressWindow::ShowCaption() {
    gtk_window_set_title(GTK_WINDOW(window_), Caption().c_str());
}

void GtkProgressWindow::ShowStatusText() {
    gtk_label_set_text(GTK_LABEL(status_), StatusText().c_str());
}

void GtkProgressWindow::ShowPercentText() {
    gtk_label_set_text(GTK_LABEL(percent_), PercentText().c_str());
}

// While work goes on the bar moves as a marquee (how far the pass has come
// is in the percentage label); at 100 % it stands full.
void GtkProgressWindow::ShowPosition() {
    if (Position() >= 100) {
        if (pulseSource_) {
            g_source_remove(pulseSource_);
            pulseSource_ = 0;
        }
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), 1.0);
    } else if (!pulseSource_) {
        // A running pulse source is never started twice; a position that drops below 100 again
        // restarts the marquee.
        pulseSource_ = g_timeout_add(kPulseMilliseconds, reinterpret_cast<GSourceFunc>(OnPulse), this);
    }
}

int GtkProgressWindow::OnPulse(GtkProgressWindow* self) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(self->bar_));
    // Continuing keeps the timeout repeating until ShowPosition or the destructor removes it.
    return G_SOURCE_CONTINUE;
}

// The user closed the window: hide it and let the owner decide what follows.
int GtkProgressWindow::OnDelete(GtkWidget*, void*, GtkProgressWindow* self) {
    gtk_widget_hide(self->window_);
    if (self->OnClose)
        self->OnClose();
    // TRUE stops GTK's default handling, so the window is not destroyed and window_ stays valid
    // for the destructor.
    return TRUE;
}

// Only the close box: no minimise or maximise, no resizing.
void GtkProgressWindow::OnRealize(GtkWidget* widget, GtkProgressWindow*) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
    gdk_window_set_decorations(gdk, GdkWMDecoration(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

}  // namespace platform
