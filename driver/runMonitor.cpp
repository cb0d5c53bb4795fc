/*
 * Shows a finished iteration on the status line when a redraw is due, and answers whether to stop
 * from the signal that InterruptionHandlers has recorded.
 */
#include "driver/runMonitor.h"

#include "common/signals.h"

// The decrease is previousValue - fx, so a step from 10.5 to 10.25 shows 0.25 and a rise shows as
// a negative number.
int formatProgress(char* buffer, std::size_t size, int iterationCount, double fx,
                   double previousValue, int fEvalCount, int gEvalCount, double seconds) {
    // Most telling first: a narrow terminal cuts the line at its end.
    return std::snprintf(buffer, size,
                         "%.1f s  iteration %d  energy %.12g  decrease %.2g  f %d  g %d",
                         seconds, iterationCount, fx, previousValue - fx, fEvalCount, gEvalCount);
}

void RunMonitor::iterationDone(int iterationCount, double fx, double previousValue,
                               int fEvalCount, int gEvalCount) {
    if (!line_.due()) return;
    char text[256];
    formatProgress(text, sizeof text, iterationCount, fx, previousValue, fEvalCount, gEvalCount,
                   line_.seconds());
    line_.show(text);
}

bool RunMonitor::stopRequested() const { return InterruptionHandlers::signalReceived() != 0; }
