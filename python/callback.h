#pragma once

// The caller's callback= of a long call that runs without the GIL: called at
// each iteration of a method or a relaxation, or at each meeting of a
// search's walkers, with a dict of the state reached. As with SciPy's
// callbacks, returning True or raising StopIteration ends the call normally;
// any other exception ends it too and is raised once the GIL is back.

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

namespace vorlanix::python {

namespace py = pybind11;

class CallerCallback {
public:
    // With the GIL held; None: no callback, every call does nothing.
    explicit CallerCallback(py::object function) : function_(std::move(function)) {}

    bool given() const { return !function_.is_none(); }

    // Without the GIL, on the thread that runs the work: takes the GIL and
    // calls the function with the dict that state() builds.
    template <class State>
    void call(State&& state) {
        if (!given() || stop_) return;
        const py::gil_scoped_acquire gil;
        try {
            const py::object answer = function_(std::forward<State>(state)());
            const int asked = PyObject_IsTrue(answer.ptr());
            if (asked < 0) throw py::error_already_set();
            stop_ = asked == 1;
        } catch (py::error_already_set& e) {
            stop_ = true;
            if (!e.matches(PyExc_StopIteration)) error_.emplace(std::move(e));
        }
    }

    // The callback asked to stop (or failed): the work should end.
    bool stopRequested() const { return stop_; }
    // It asked to stop, by its answer or StopIteration.
    bool stopped() const { return stop_ && !error_; }

    // With the GIL held, after the work: raises what the callback raised.
    void raiseIfFailed() {
        if (!error_) return;
        py::error_already_set error = std::move(*error_);
        error_.reset();
        throw error;
    }

private:
    py::object function_;
    bool stop_ = false;
    std::optional<py::error_already_set> error_;
};

// The stop reason of a call its callback ended.
inline constexpr const char* kCallbackStop = "stopped by the callback";

}  // namespace vorlanix::python
