#pragma once

// Ctrl-C during a long call that runs without the GIL.
//
// Python's own SIGINT handler only notes the signal; the KeyboardInterrupt is
// raised when Python code next runs. A method polls once per iteration: it
// takes the GIL for a moment and lets Python run its signal handlers
// (PyErr_CheckSignals). When a handler raised, the method is asked to stop,
// ends as its own stop test would, and the call raises that exception after
// the GIL is back, with the result reached attached as `.result`.

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace vorlanix::python {

namespace py = pybind11;

class SignalPoll {
public:
    // Called with the GIL held, before it is released.
    SignalPoll();

    // Called without the GIL, once per iteration. Taking the GIL can wait for
    // another Python thread's time slice (up to its switch interval), so the
    // poll is spaced at least pollInterval apart; an iteration that takes
    // longer than that is polled after every iteration. Python runs signal
    // handlers on its main thread only, so only the thread that made the
    // object polls; on other threads (the workers of a search) poll() does
    // nothing and stopRequested() reads what the owner found.
    void poll();
    bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
    // poll() and then stopRequested(), as one stop test for a long call;
    // valid while the object lives.
    std::function<bool()> stopCheck() {
        return [this] {
            poll();
            return stopRequested();
        };
    }

    // With the GIL held, after the call: raises the exception a signal
    // handler raised, with `result` as its attribute `result`.
    void raiseIfInterrupted(py::handle result);

    static constexpr std::chrono::milliseconds pollInterval{10};

private:
    using Clock = std::chrono::steady_clock;
    bool mainThread_;  // signal handlers run on the main thread only
    std::thread::id owner_;
    Clock::time_point lastPoll_;
    std::optional<py::error_already_set> error_;
    std::atomic<bool> stop_{false};
};

}  // namespace vorlanix::python
