#pragma once

#include <cstddef>
#include <cstdio>

#include "common/statusLine.h"
#include "optim/UnconstrainedOptim.h"

// The monitor of a run from the command line: the status line (iteration,
// energy, last decrease, evaluations, elapsed time), and the stop that an
// interruption asks for.
class RunMonitor final : public MethodMonitor {
public:
    explicit RunMonitor(std::FILE* err) : line_(err) {}
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;

    void iterationDone(int iterationCount, double fx, double previousValue, int fEvalCount,
                       int gEvalCount) override;
    // True once SIGINT or SIGTERM has arrived (see InterruptionHandlers).
    bool stopRequested() const override;

    // Erases the status line, if one is shown.
    void finish() { line_.finish(); }

private:
    StatusLine line_;
};

// The status line for one iteration, without the redraw controls.
int formatProgress(char* buffer, std::size_t size, int iterationCount, double fx,
                   double previousValue, int fEvalCount, int gEvalCount, double seconds);
