/*
 * Lets a long computation without the GIL notice Python signals: poll() stores the exception and
 * sets a stop flag, and raiseIfInterrupted() throws it later, with the partial result attached.
 */
#include "python/interruption.h"

namespace vorlanix::python {

SignalPoll::SignalPoll() {
    const py::module_ threading = py::module_::import("threading");
    mainThread_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    owner_ = std::this_thread::get_id();
    // Back-dated by one interval so that the first poll() looks at once.
    lastPoll_ = Clock::now() - pollInterval;
}

void SignalPoll::poll() {
    if (!mainThread_ || error_ || std::this_thread::get_id() != owner_) return;
    const Clock::time_point now = Clock::now();
    // Limits how often the GIL is taken.
    if (now - lastPoll_ < pollInterval) return;
    lastPoll_ = now;
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        error_.emplace();  // takes the raised exception
        stop_.store(true);
    }
}

void SignalPoll::raiseIfInterrupted(py::handle result) {
    if (!error_) return;
    // Moved out and cleared first, leaving the poll ready for reuse.
    py::error_already_set error = std::move(*error_);
    error_.reset();
    stop_.store(false);
    if (result && !result.is_none()) {
        // A handler may raise anything; attach where the exception takes it.
        if (PyObject_SetAttrString(error.value().ptr(), "result", result.ptr()) != 0)
            PyErr_Clear();
    }
    throw error;
}

}  // namespace vorlanix::python
