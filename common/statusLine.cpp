#include "common/statusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// Four redraws a second keep the line readable and cost nothing next to an
// iteration.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// Back to the start of the line, then clear to its end.
constexpr const char* kEraseLine = "\r\033[K";

// A line that wraps could no longer be redrawn in place: cut it to the
// terminal's width.
std::size_t terminalWidth(std::FILE* stream) {
    struct winsize size {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    return 80;
}
}  // namespace

StatusLine::StatusLine(std::FILE* err)
    : err_(err), terminal_(isatty(fileno(err)) == 1), start_(Clock::now()), lastDrawn_(start_) {}

bool StatusLine::due() const {
    return terminal_ && (!shown_ || Clock::now() - lastDrawn_ >= kRedrawInterval);
}

void StatusLine::show(const char* text) {
    if (!due()) return;
    lastDrawn_ = Clock::now();
    const std::size_t width = terminalWidth(err_) - 1;
    std::fprintf(err_, "%s%.*s", kEraseLine, static_cast<int>(std::min(width, std::strlen(text))),
                 text);
    std::fflush(err_);
    shown_ = true;
}

double StatusLine::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void StatusLine::finish() {
    if (!shown_) return;
    std::fputs(kEraseLine, err_);
    std::fflush(err_);
    shown_ = false;
}
