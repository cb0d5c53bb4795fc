#pragma once

#include <chrono>
#include <cstdio>

// A status line on a terminal, shared by the commands: when the error stream
// is a terminal, one line is redrawn in place at most four times a second,
// cut to the terminal's width, and erased by finish(). Otherwise nothing is
// written at all.
class StatusLine {
public:
    explicit StatusLine(std::FILE* err);
    ~StatusLine() { finish(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // True when a line shown now would be drawn: on a terminal, and the last
    // redraw is long enough ago. Lets a caller skip formatting otherwise.
    bool due() const;
    // Draws text if due() (it may be cut to fit).
    void show(const char* text);
    // Seconds since construction.
    double seconds() const;
    // Erases the line, if one is shown.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* err_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
};
