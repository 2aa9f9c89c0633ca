/*
 * Formats and redraws a one-line progress display for one transfer. Update takes the time elapsed
 * since construction and skips the redraw if the last one was under a quarter second ago, unless
 * forced. It then gets a windowed rate from Rate, builds the text with Line and hands it to Draw,
 * which overwrites the previous line after a carriage return. Finish draws the last line with the
 * whole transfer's average rate and ends it with a newline. The sample deque and the last drawn
 * length persist across calls, so one meter serves one transfer from start to finish.
 */
#include "tools/ProgressMeter.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>

namespace {

// Redraws at most this often.
constexpr double kRedrawSeconds = 0.25;
// The current rate is measured over this much of the recent past.
constexpr double kRateWindowSeconds = 5;

std::string Format(const char* Pattern, double Value) {
    char text[32];
    // snprintf truncates to the 32-byte buffer; the patterns used here stay well inside it.
    std::snprintf(text, sizeof text, Pattern, Value);
    return text;
}

}  // namespace

ProgressMeter::ProgressMeter(std::FILE* Out, Style AStyle, int Columns)
    : FOut(Out), FStyle(AStyle), FColumns(std::max(Columns, 20)) {}

std::string ProgressMeter::Size(double Bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (Bytes < 1024)
        return Format("%.0f B", Bytes);
    int unit = -1;
    // The loop stops at index 3 (TiB), so larger sizes stay in TiB with more digits before the
    // point.
    while (Bytes >= 1024 && unit < 3) {
        Bytes /= 1024;
        ++unit;
    }
    // Three significant digits, without rounding up past the unit's range.
    const char* pattern = Bytes < 9.995 ? "%.2f " : Bytes < 99.95 ? "%.1f " : "%.0f ";
    return Format(pattern, Bytes) + units[unit];
}

std::string ProgressMeter::Duration(double Seconds) {
    // Negative input is clamped to zero before rounding, so -5 gives "0:00:00" and 9.6 gives 10 s.
    // Hours are not capped: 100 hours print as "100:00:00".
    const long total = std::lround(std::max(Seconds, 0.0));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

int ProgressMeter::TerminalColumns(int Fd) {
    winsize size{};
    return ioctl(Fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

std::string ProgressMeter::Line(std::int64_t Bytes, std::int64_t Total, double Seconds, double Rate,
                                bool Done) const {
    // A Total of zero or less, or Bytes beyond Total, means the length is unknown. Then no
    // percentage, no time left and no bar are shown.
    const bool known = Total > 0 && Bytes <= Total;
    const double fraction = known ? static_cast<double>(Bytes) / static_cast<double>(Total) : 0;
    if (FStyle == Style::Bar) {
        if (!known)
            return Size(static_cast<double>(Bytes));
        const std::string percent = Format(" %5.1f%%", fraction * 100);
        // One column stays free, as in Draw, so the bar plus percentage fill FColumns-1
        // characters.
        const int width = FColumns - 1 - static_cast<int>(percent.size());
        // Truncation rather than rounding means the bar is full only at exactly 100%.
        const int filled = static_cast<int>(fraction * width);
        return std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + percent;
    }
    std::string text;
    if (known)
        text = Format("%3.0f%%  ", std::floor(fraction * 100)) + Size(static_cast<double>(Bytes)) + " of " +
               Size(static_cast<double>(Total));
    else
        text = Size(static_cast<double>(Bytes));
    text += "  " + Size(Rate) + "/s";
    if (Done)
        text += "  " + Duration(Seconds) + " in all";
    else if (known && Rate > 0)
        text += "  " + Duration(static_cast<double>(Total - Bytes) / Rate) + " left";
    else
        text += "  " + Duration(Seconds);
    return text;
}

double ProgressMeter::Rate(double Now, std::int64_t Bytes) {
    FSamples.emplace_back(Now, Bytes);
    // Drops the oldest sample while the second one is still at least five seconds old. The front
    // thus stays the newest sample at or before the window's start, and at least two samples
    // always remain once a second one exists.
    while (FSamples.size() > 2 && Now - FSamples[1].first >= kRateWindowSeconds)
        FSamples.pop_front();
    const auto& [since, then] = FSamples.front();
    // Too short a stretch says little: the average since the start then.
    if (Now - since < 1)
        return Now > 0 ? static_cast<double>(Bytes) / Now : 0;
    return static_cast<double>(Bytes - then) / (Now - since);
}

void ProgressMeter::Update(std::int64_t Bytes, std::int64_t Total, bool Force) {
    const double now = std::chrono::duration<double>(Clock::now() - FStart).count();
    // A negative FLastDraw means nothing has been drawn yet, so the first Update always draws.
    if (!Force && FLastDraw >= 0 && now - FLastDraw < kRedrawSeconds)
        return;
    FLastDraw = now;
    // Rate is sampled only on updates that draw, so throttled calls add no samples to the window.
    Draw(Line(Bytes, Total, now, Rate(now, Bytes), false));
}

void ProgressMeter::Finish(std::int64_t Bytes, std::int64_t Total) {
    const double now = std::chrono::duration<double>(Clock::now() - FStart).count();
    // Finish reports the average over the whole transfer, not the windowed rate.
    const double average = now > 0 ? static_cast<double>(Bytes) / now : 0;
    Draw(Line(Bytes, Total, now, average, true));
    std::fputc('\n', FOut);
    std::fflush(FOut);
}

// Over the previous line: blanks cover what a shorter line leaves.
void ProgressMeter::Draw(const std::string& Text) {
    // Text is cut to FColumns-1 characters. The trailing blanks then cover what the previous,
    // longer line left, measured by FLastLength.
    std::string line = Text.substr(0, static_cast<std::size_t>(FColumns - 1));
    const std::size_t length = line.size();
    if (length < FLastLength)
        line.append(FLastLength - length, ' ');
    FLastLength = length;
    std::fprintf(FOut, "\r%s", line.c_str());
    std::fflush(FOut);
}
