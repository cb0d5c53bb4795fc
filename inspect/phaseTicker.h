#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/statusLine.h"

namespace vorlanix {

// A status line for work made of long phases ("energy G (3 of 4)") that
// report nothing while they run: a thread of its own redraws the phase and
// the time so far four times a second, so a terminal shows that the work goes
// on. Nothing is written when the stream is not a terminal.
class PhaseTicker {
public:
    explicit PhaseTicker(std::FILE* stream);
    ~PhaseTicker();
    PhaseTicker(const PhaseTicker&) = delete;
    PhaseTicker& operator=(const PhaseTicker&) = delete;

    void phase(std::string_view name);
    // Stops the redraws and erases the line.
    void finish();

private:
    void tick();
    void draw();  // with mutex_ held

    StatusLine line_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string phase_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vorlanix
