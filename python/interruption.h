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

#include <chrono>
#include <optional>

namespace vorlanix::python {

namespace py = pybind11;

class SignalPoll {
public:
    // Called with the GIL held, before it is released.
    SignalPoll();

    // Called without the GIL, once per iteration. Taking the GIL can wait for
    // another Python thread's time slice (up to its switch interval), so the
    // poll is spaced at least pollInterval apart; an iteration that takes
    // longer than that is polled after every iteration.
    void poll();
    bool stopRequested() const { return error_.has_value(); }

    // With the GIL held, after the call: raises the exception a signal
    // handler raised, with `result` as its attribute `result`.
    void raiseIfInterrupted(py::handle result);

    static constexpr std::chrono::milliseconds pollInterval{10};

private:
    using Clock = std::chrono::steady_clock;
    bool mainThread_;  // signal handlers run on the main thread only
    Clock::time_point lastPoll_;
    std::optional<py::error_already_set> error_;
};

}  // namespace vorlanix::python
