#include "inspect/phaseTicker.h"

#include <cstdio>

namespace vorlanix {

PhaseTicker::PhaseTicker(std::FILE* stream) : line_(stream) {
    // Before the first line, due() says whether the stream is a terminal.
    if (line_.due()) thread_ = std::thread([this] { tick(); });
}

PhaseTicker::~PhaseTicker() { finish(); }

void PhaseTicker::phase(std::string_view name) {
    const std::lock_guard lock(mutex_);
    phase_ = name;
}

void PhaseTicker::finish() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    line_.finish();
}

void PhaseTicker::draw() {
    char text[200];
    std::snprintf(text, sizeof text, "%.1f s  %s", line_.seconds(), phase_.c_str());
    line_.show(text);
}

void PhaseTicker::tick() {
    std::unique_lock lock(mutex_);
    // Quick work shows no line at all.
    if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; })) return;
    while (!stopping_) {
        draw();
        wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; });
    }
}

}  // namespace vorlanix
