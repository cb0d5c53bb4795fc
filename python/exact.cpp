/*
 * Runs the program's exact engine for Python callers: points come in as (N, 2) angle arrays, are
 * checked, and go to an energy, a gradient or a whole minimisation, while starts are built from
 * command words. The energy, gradient and minimisation runs release the GIL, so Python objects are
 * made before or after them, or through the monitor called at the end of an iteration. That
 * monitor joins the optimiser to the signal poll and the caller's callback, either of which can
 * ask for a stop. Their exceptions are raised after the optimiser has returned.
 */
#include "python/exact.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"
#include "driver/commandLine.h"
#include "python/callback.h"
#include "python/interruption.h"
#include "python/support.h"
#include "sphere/configurations.h"
#include "sphere/parallelEnergy.h"
#include "sphere/runStart.h"
#include "sphere/uniS2.h"

namespace vorlanix::python {

namespace {

// The buffers of the parallel evaluations, kept between calls as a run keeps
// them between iterations; one set per Python thread, so that threads that
// evaluate at once share nothing.
PairWorkspace& workspace() {
    thread_local PairWorkspace pairs;
    return pairs;
}

// Searches the first count rows and returns the position of the match, which serves as the numeric
// setting. A count below N keeps the later rows out of both the search and the error text; it must
// not exceed N. The list of known words grows as the search goes on, so after a miss it holds all
// those tried, such as "a, b" for two rows.
template <std::size_t N, std::size_t Length>
int wordIndex(const char (&words)[N][Length], std::size_t count, const std::string& word,
              const char* what) {
    std::string known;
    for (std::size_t i = 0; i < count; ++i) {
        if (word == words[i]) return static_cast<int>(i);
        known += (i == 0 ? "" : ", ") + std::string(words[i]);
    }
    throw py::value_error("unknown " + std::string(what) + " '" + word + "': one of " + known);
}

// The iterations of a method, watched for Ctrl-C and shown to the callback.
class PythonMonitor final : public MethodMonitor {
public:
    // Keeps references, so the poll, the callback and the point set must outlive the monitor;
    // minimize() declares all three before it.
    PythonMonitor(SignalPoll& poll, CallerCallback& callback, const uniS2& points)
        : poll_(poll), callback_(callback), points_(points) {}
    // Called while minimize() has the GIL released. The dict is therefore built inside the
    // function handed to call(), not here, and poll() takes the GIL for itself. The signals are
    // looked at first, then the callback sees the current angles.
    void iterationDone(int iteration, double fx, double, int fEvalCount, int gEvalCount) override {
        poll_.poll();
        callback_.call([&] {
            return py::dict(py::arg("x") = angleArray(points_.x), py::arg("fun") = fx,
                            py::arg("nit") = iteration, py::arg("nfev") = fEvalCount,
                            py::arg("njev") = gEvalCount);
        });
    }
    bool stopRequested() const override {
        return poll_.stopRequested() || callback_.stopRequested();
    }

private:
    SignalPoll& poll_;
    CallerCallback& callback_;
    const uniS2& points_;
};

std::string decimal(py::handle integer) {
    // operator.index: an int or anything that stands for one exactly, never a
    // float truncated.
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(integer.ptr()));
    // PyNumber_Index returns null with a Python exception set, for example a TypeError for 3.0;
    // error_already_set picks that exception up and carries it to the caller.
    if (!index) throw py::error_already_set();
    return py::str(index).cast<std::string>();
}

// The fields are filled by position in minimize(), so their order here must match the initialiser
// there. x holds a Python reference, so copying or destroying a result needs the GIL.
struct MinimizeResult {
    py::array_t<double> x;
    double energy = 0;
    int nit = 0, nfev = 0, njev = 0;
    std::string metric, method, lineSearch;
    std::string stop;
};

// Builds a point set of the right size from the settings, overwrites its coordinates with the
// caller's, optimises it in place and returns what it holds at the end. The caller's array is only
// read.
MinimizeResult minimize(const py::object& pointsArgument, const std::string& metricWord,
                        const std::string& methodWord, const std::string& lineSearchWord,
                        const py::object& callbackFunction) {
    const DoubleArray angles = pointArray(pointsArgument, Layout::Angles);
    RunSettings settings;
    settings.metric = exactMetricOf(metricWord);
    // "init" is not a method here: energy() is that.
    settings.method = wordIndex(methodNames, kInitMethod, methodWord, "method");
    // Only the first 4 rows of the name table are accepted, and only those are named in the error.
    settings.lineSearch = wordIndex(lineSearchNames, 4, lineSearchWord, "line search");
    settings.pointCount = pointCount(rows(angles));
    if (settings.pointCount == 0)
        throw py::value_error("Np must be a positive integer, got '0'");

    const std::unique_ptr<uniS2> points =
        reported(ErrorKind::Value, [&] { return buildPointSet(settings); });
    // Copies both angles of all points, so 12 points fill 24 values of x. This replaces the
    // coordinates that buildPointSet() left there.
    std::copy(angles.data(), angles.data() + angles.size(), points->x.begin());
    // Has to follow the copy, since it examines the coordinates the run will start from.
    reported(ErrorKind::Value, [&] { checkNoCoincidentPoints(*points); });

    // Built here, on the calling thread and with the GIL held, because its constructor asks Python
    // which thread this is and remembers it as the one that may poll.
    SignalPoll poll;
    CallerCallback callback(callbackFunction);
    PythonMonitor monitor(poll, callback, *points);
    points->monitor = &monitor;
    {
        // The block ends the release before the result is built: the arrays and strings below need
        // the GIL again.
        const py::gil_scoped_release released;
        useThreads();
        points->optimize();
    }
    // The point set is destroyed after the monitor, being declared earlier, so the pointer is
    // cleared rather than left to dangle.
    points->monitor = nullptr;

    MinimizeResult result{angleArray(points->x),
                          points->fx,
                          points->iterationCount,
                          points->fEvalCount,
                          points->gEvalCount,
                          metricOf(metricWord).name(),
                          methodWord,
                          lineSearchWord,
                          callback.stopped() ? kCallbackStop : "the method's stop test"};
    // Both checks wait until the GIL is back and the result is complete. A failure of the callback
    // takes precedence over an interruption; the interruption carries the configuration reached so
    // far as its result.
    callback.raiseIfFailed();
    poll.raiseIfInterrupted(py::cast(result));
    return result;
}

// Turns the arguments into command words and lets the command's parser judge them. Only the kind
// is checked here, so that an unknown one gets a message in terms of this function.
py::array_t<double> start(const std::string& kind, py::handle count, py::handle m, py::handle k) {
    if (kind != "R" && kind != "P" && kind != "L")
        throw py::value_error("unknown start '" + kind +
                              "': one of 'R' (pseudo-random), 'P' (polar rings), "
                              "'L' (icosahedral lattice, with m and k)");
    // The command's own words, so that Np and the lattice are checked and
    // reported as the command does and the start is the one it builds.
    std::vector<std::string> arguments{decimal(count), "L", "init", "RSSEARCH", kind};
    // With n = 72, m = 2 and k = 1 the words are "72 L init RSSEARCH L 2 1", and 10 (4 + 2 + 1) +
    // 2 = 72 fits. The first L is there for all kinds; the last is the kind itself. For "R" and
    // "P", m and k are not even converted.
    if (kind == "L") {
        arguments.push_back(decimal(m));
        arguments.push_back(decimal(k));
    }
    const std::unique_ptr<uniS2> points = reported(ErrorKind::Value, [&] {
        const RunSettings settings = parseCommandLine(arguments);
        // Every run begins from the generator's start-up state; so does every
        // call, and calls are independent of each other.
        resetRandom();
        return startingPointSet(settings);
    });
    return angleArray(points->x);
}

}  // namespace

// The metric code is passed on as given, so the caller must supply one of the three valid codes.
// The array stays alive through the caller's reference while its data is read without the GIL.
double exactEnergy(const DoubleArray& angles, int metric) {
    const int count = pointCount(rows(angles));
    const py::gil_scoped_release released;
    useThreads();
    return parallelEnergy(angles.data(), count, metric, workspace());
}

py::array_t<double> exactGradient(const DoubleArray& angles, int metric) {
    const int count = pointCount(rows(angles));
    py::array_t<double> gradient({static_cast<py::ssize_t>(count), py::ssize_t{2}});
    // The array is allocated and its pointer taken while the GIL is held. The evaluation then
    // writes straight into it without the GIL, which works because no other code has a reference
    // to the new array yet.
    double* g = gradient.mutable_data();
    {
        const py::gil_scoped_release released;
        useThreads();
        parallelGradient(angles.data(), count, metric, g, workspace());
    }
    return gradient;
}

// The class is registered before minimize() is defined, so that the generated signature can name
// it, and it must be known by the time a result is cast to Python.
void bindExact(py::module_& m) {
    py::class_<MinimizeResult>(m, "MinimizeResult", R"(The result of minimize().

Attributes
----------
x : ndarray, shape (N, 2)
    The configuration reached, angle pairs (longitude, latitude) in radians.
energy : float
    Its energy, the value the command prints after "Object:".
nit, nfev, njev : int
    The iterations, energy evaluations and gradient evaluations, the three
    numbers of the command's report line.
metric, method, line_search : str
    What was run.)")
        .def_readonly("x", &MinimizeResult::x)
        .def_readonly("energy", &MinimizeResult::energy)
        .def_readonly("nit", &MinimizeResult::nit)
        .def_readonly("nfev", &MinimizeResult::nfev)
        .def_readonly("njev", &MinimizeResult::njev)
        .def_readonly("metric", &MinimizeResult::metric)
        .def_readonly("method", &MinimizeResult::method)
        .def_readonly("line_search", &MinimizeResult::lineSearch)
        .def_readonly("stop", &MinimizeResult::stop)
        .def("__repr__", [](const MinimizeResult& r) {
            // 17 significant digits identify a double exactly. The longest such text has 24
            // characters, as in -1.2345678901234567e-308, so 40 leaves room for the terminator.
            char energy[40];
            std::snprintf(energy, sizeof energy, "%.17g", r.energy);
            return "MinimizeResult(N=" + std::to_string(r.x.shape(0)) + ", metric='" + r.metric +
                   "', method='" + r.method + "', line_search='" + r.lineSearch +
                   "', energy=" + energy + ", nit=" + std::to_string(r.nit) +
                   ", nfev=" + std::to_string(r.nfev) + ", njev=" + std::to_string(r.njev) + ")";
        });

    m.def("minimize", &minimize, py::arg("points"), py::arg("metric"), py::arg("method") = "prr",
          py::arg("line_search") = "RSSEARCH", py::arg("callback") = py::none(),
          "The native minimisation behind vorlanix.minimize(), whose docstring documents it.");

    m.def("start", &start, py::arg("kind"), py::arg("n"), py::arg("m") = 0, py::arg("k") = 0,
          R"(A starting configuration of the command, as (N, 2) angle pairs.

Parameters
----------
kind : str
    "R": pseudo-random, uniform on the sphere. Every call starts the
    generator from the state a run starts from, so start("R", n) is always
    the start of ``Vorlanix n ... R`` and calls do not depend on each other.
    "P": rings of latitude. Not every n has a ring layout; then the nearest
    count is used, as the command does, and the array has that many rows.
    "L": the icosahedral lattice L m k, of 10 (m^2 + mk + k^2) + 2 points,
    which must equal n.
n : int
    The number of points.
m, k : int
    The lattice's two numbers (for "L" only).

Returns
-------
ndarray, shape (N, 2)
    Angle pairs (longitude, latitude), radians.

Raises
------
ValueError
    With the command's message, for a bad n or a lattice that does not fit
    n.

Examples
--------
>>> vorlanix.start("L", 12, 1, 0).shape
(12, 2))");
}

}  // namespace vorlanix::python
