#pragma once

#include <chrono>
#include <cstdio>

#include "optim/UnconstrainedOptim.h"

// The monitor of a run from the command line: a status line on a terminal,
// and the stop that an interruption asks for.
//
// When the error stream is a terminal, one line (iteration, energy, last
// decrease, evaluations, elapsed time) is redrawn in place at most four times
// a second and erased by finish(). Otherwise nothing is written at all.
class RunMonitor final : public MethodMonitor {
public:
    explicit RunMonitor(std::FILE* err);
    ~RunMonitor() override { finish(); }
    RunMonitor(const RunMonitor&) = delete;
    RunMonitor& operator=(const RunMonitor&) = delete;

    void iterationDone(int iterationCount, double fx, double previousValue, int fEvalCount,
                       int gEvalCount) override;
    // True once SIGINT or SIGTERM has arrived (see InterruptionHandlers).
    bool stopRequested() const override;

    // Erases the status line, if one is shown.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* err_;
    bool terminal_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
};

// The status line for one iteration, without the redraw controls.
int formatProgress(char* buffer, std::size_t size, int iterationCount, double fx,
                   double previousValue, int fEvalCount, int gEvalCount, double seconds);
