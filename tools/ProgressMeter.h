// The progress meter of a download on a terminal: one line, redrawn in
// place, with the bytes so far, the percentage and the time left when the
// length is known, and the current rate (over the last few seconds, so that
// it follows a changing pace). The bar style draws a row of '#' across the
// terminal instead, with the percentage.
//
// Redraws are limited to a few a second, whatever the number of updates;
// Finish draws the final state and ends the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

class ProgressMeter {
public:
    enum class Style { Numbers, Bar };
    using Clock = std::chrono::steady_clock;

    // Columns: the terminal's width.
    ProgressMeter(std::FILE* Out, Style AStyle, int Columns);

    // Bytes so far of Total (-1: not known). Force redraws at once.
    void Update(std::int64_t Bytes, std::int64_t Total, bool Force = false);
    void Finish(std::int64_t Bytes, std::int64_t Total);

    // The line for a state: what Update draws (exposed for its tests).
    std::string Line(std::int64_t Bytes, std::int64_t Total, double Seconds, double Rate, bool Done) const;

    // "512 B", "12.3 KiB", "4.00 MiB", "1.20 GiB".
    static std::string Size(double Bytes);
    // "0:00:05".
    static std::string Duration(double Seconds);
    // The width of the terminal on Fd, or 80.
    static int TerminalColumns(int Fd);

private:
    double Rate(double Now, std::int64_t Bytes);
    void Draw(const std::string& Text);

    std::FILE* FOut;
    Style FStyle;
    int FColumns;
    Clock::time_point FStart = Clock::now();
    double FLastDraw = -1;
    std::size_t FLastLength = 0;
    // (seconds, bytes) of the last few seconds.
    std::deque<std::pair<double, std::int64_t>> FSamples;
};
