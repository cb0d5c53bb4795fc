/*
 * Connects Python to the unit-vector engines: energies, gradients and relaxations, by the direct
 * pair sum or by the far field, and conversions between angle pairs and vectors. Input arrays are
 * first turned into C++ point sets, the computation runs on those with the GIL released, and the
 * outcome becomes Python objects once the GIL is back. farFieldChosen() picks the engine for a
 * given word, metric and size in the energy, gradient and relaxation paths alike. A relaxation
 * also reports to a monitor, which polls for signals, shows the iteration to the callback and
 * passes on their stop requests.
 */
#include "python/fast.h"

#include <pybind11/stl.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/startChecks.h"
#include "cartesian/unitVectors.h"
#include "python/callback.h"
#include "python/interruption.h"
#include "python/support.h"
#include "search/searchRules.h"

namespace vorlanix::python {

namespace {

// The iterations of a relaxation, watched for Ctrl-C and shown to the
// callback.
class PythonRelaxMonitor final : public RelaxMonitor {
public:
    PythonRelaxMonitor(SignalPoll& poll, CallerCallback& callback, bool angles)
        : poll_(poll), callback_(callback), angles_(angles) {}
    // Stores the address, not a copy, so the points must stay in place until the iterationDone()
    // that follows has read them.
    void pointReached(const UnitVectors& points) override { points_ = &points; }
    // Needs an earlier pointReached(), since points_ starts as null and is dereferenced here. The
    // callback gets x in the layout the caller used, converted from the engine's vectors inside
    // the function given to call(), because the relaxation itself runs without the GIL.
    void iterationDone(int iteration, double energy, double gradientNorm, int evaluations) override {
        poll_.poll();
        callback_.call([&] {
            const py::object x = angles_ ? py::object(angleArray(toAngles(*points_)))
                                         : py::object(vectorArray(*points_));
            return py::dict(py::arg("x") = x, py::arg("fun") = energy,
                            py::arg("gradient_norm") = gradientNorm, py::arg("nit") = iteration,
                            py::arg("nfev") = evaluations);
        });
    }
    bool stopRequested() const override {
        return poll_.stopRequested() || callback_.stopRequested();
    }

private:
    SignalPoll& poll_;
    CallerCallback& callback_;
    bool angles_;
    const UnitVectors* points_ = nullptr;
};

// x is a plain object because its shape follows the input, (N, 3) or (N, 2). Like any Python
// reference it needs the GIL to be copied or destroyed.
struct PythonRelaxResult {
    py::object x;
    double energy = 0;
    double gradientNorm = 0;
    int nit = 0, nfev = 0;
    std::string stop;
    bool success = false;
    std::string metric;
    GapToBestKnown reference;
};

// Validates the arguments, relaxes a C++ copy of the points on the chosen engine, and converts the
// outcome back to the input's layout. Errors in the arguments surface before the GIL is released
// or an engine is built.
PythonRelaxResult relaxPoints(const py::object& pointsArgument, const std::string& metricWord,
                              double gtol, double rtol, int maxiter,
                              const py::object& callbackFunction, const std::string& farFieldWord) {
    const DoubleArray array = pointArray(pointsArgument, Layout::Either);
    const PairMetric metric = metricOf(metricWord);
    reported(ErrorKind::Value, [&] {
        requireTolerance(gtol, "gtol");
        requireTolerance(rtol, "rtol");
    });
    // Zero is accepted as a limit; only negative values are refused.
    if (maxiter < 0) throw py::value_error("maxiter must be >= 0, got " + std::to_string(maxiter));
    const FarFieldUse farFieldUse = farFieldUseOf(farFieldWord);
    if (rows(array) == 0) throw py::value_error("there are no points to relax");
    // Called for its check alone; the returned count is not used.
    pointCount(rows(array));
    const bool angles = isAngles(array);
    // Both layouts end up as vectors here, so the rest of the relaxation does not depend on the
    // input's form. The flag is kept to convert back at the end and in the monitor.
    UnitVectors points = angles ? fromAngles(values(array)) : unitVectors(array);

    RelaxOptions options;
    options.gradientTolerance = gtol;
    options.relativeGradientTolerance = rtol;
    options.maxIterations = maxiter;
    SignalPoll poll;
    CallerCallback callback(callbackFunction);
    PythonRelaxMonitor monitor(poll, callback, angles);
    // The command's checks before the work: memory, and a start from which
    // a relaxation can step (else a "success" at an infinite energy).
    // The far field as vorlanix-hop --far-field chooses it.
    const bool farField = farFieldChosen(farFieldUse, metric, points.size());
    // Stays empty on the direct path. Below, a non-empty text means that the far-field relaxation
    // ran and gave its own reason for ending.
    std::string farFieldStop;
    const RelaxResult relaxed = reported(ErrorKind::Value, [&] {
        // Comes before the engines are created, so that a size too large for memory is refused
        // before they claim any.
        requireRelaxationMemory(points.size(), relaxationExtraBytes(points.size(), farField, options.preconditioner));
        // Lasts to the end of the lambda. If something in it throws, unwinding takes the GIL back
        // before the exception reaches reported().
        const py::gil_scoped_release released;
        useThreads();
        PairEngine engine(metric, threadSetting());
        EngineObjective objective(engine);
        // The direct path checks the start with the same engine that then relaxes it.
        if (!farField) {
            checkUsableStart(engine, points);
            return relax(points, objective, options, &monitor);
        }
        FarFieldEngine far(metric, FarFieldSettings{}, threadSetting());
        // On the far-field path the start is checked in two steps: coincident points first,
        // directly on the coordinates, then a finite energy as the far field itself computes it.
        checkNoCoincidentPoints(points);
        EngineObjective farObjective(far);
        checkFiniteEnergy(farObjective, metric, points);
        // The direct engine is offered for the finish only under "auto" and up to
        // kDirectFinishMost points. With "on", or with more points, a null pointer is passed
        // instead of the direct objective.
        const bool finish = farFieldUse == FarFieldUse::Automatic && points.size() <= kDirectFinishMost;
        const FarFieldRelaxResult result =
            relaxOnFarField(points, far, finish ? &objective : nullptr, options, &monitor);
        farFieldStop = result.stop;
        return result.result;
    });
    PythonRelaxResult result;
    // The relaxation works on points in place, so it now holds the final configuration.
    result.x = angles ? py::object(angleArray(toAngles(points))) : py::object(vectorArray(points));
    result.energy = relaxed.energy;
    result.gradientNorm = relaxed.gradientNorm;
    result.nit = relaxed.iterations;
    result.nfev = relaxed.evaluations;
    // The callback is named as the reason only if the relaxation really ended as interrupted. If
    // it asked to stop in an iteration where the run ended for another reason, that reason is
    // kept. Next comes the far field's own text, then the general one for the stop code.
    result.stop = callback.stopped() && relaxed.stop == RelaxStop::Interrupted
                      ? kCallbackStop
                      : !farFieldStop.empty() ? farFieldStop : std::string(stopReason(relaxed.stop));
    // A run that can make no further progress counts as a success; one that was interrupted does
    // not.
    result.success = relaxed.stop == RelaxStop::GradientSmall || relaxed.stop == RelaxStop::NoProgress;
    result.metric = metric.name();
    result.reference = gapToBestKnown(metric, points.size(), result.energy);
    // As in minimize(), exceptions wait for a complete result, and a failed callback is raised
    // ahead of an interruption, which takes the result along.
    callback.raiseIfFailed();
    poll.raiseIfInterrupted(py::cast(result));
    return result;
}

}  // namespace

FarFieldUse farFieldUseOf(const std::string& word) {
    if (const std::optional<FarFieldUse> use = farFieldUseNamed(word)) return *use;
    throw py::value_error("far_field must be auto, on or off, got '" + word + "'");
}

// Converts the array before the GIL is released, so the evaluation touches no Python object. The
// engine is a temporary, built anew for this call.
double fastEnergy(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use) {
    const UnitVectors points = unitVectors(vectors);
    const py::gil_scoped_release released;
    useThreads();
    if (farFieldChosen(use, metric, points.size()))
        return FarFieldEngine(metric, FarFieldSettings{}, threadSetting()).energy(points);
    return PairEngine(metric, threadSetting()).energy(points);
}

// The gradient is collected in a C++ point set and turned into an array after the inner block,
// where the GIL is held again.
py::tuple fastEnergyAndGradient(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use) {
    const UnitVectors points = unitVectors(vectors);
    UnitVectors gradient;
    double energy = 0;
    {
        const py::gil_scoped_release released;
        useThreads();
        if (farFieldChosen(use, metric, points.size()))
            energy = FarFieldEngine(metric, FarFieldSettings{}, threadSetting()).energyAndGradient(points, gradient);
        else
            energy = PairEngine(metric, threadSetting()).energyAndGradient(points, gradient);
    }
    return py::make_tuple(energy, vectorArray(gradient));
}

// Evaluates the energy as well and drops it: element 1 of the tuple is the gradient. Callers that
// need both save an evaluation by asking for the pair.
py::array_t<double> fastGradient(const DoubleArray& vectors, const PairMetric& metric, FarFieldUse use) {
    return fastEnergyAndGradient(vectors, metric, use)[1].cast<py::array_t<double>>();
}

void bindFast(py::module_& m) {
    // pybind copies a class's docstring, so one built here serves.
    const std::string doc = R"(The result of relax().

Attributes
----------
x : ndarray
    The configuration reached, in the layout of the input: (N, 3) unit
    vectors, or (N, 2) angle pairs (their angles, to_angles).
energy : float
    Its energy by the unit-vector engine.
gradient_norm : float
    The 2-norm of its tangential gradient.
nit, nfev : int
    Iterations and energy-and-gradient evaluations.
stop : str
    Why it ended: "gradient below tolerance", "no further progress at
    rounding level", "line search failed" (far from a minimum, where the
    gradient is still large) or "iteration limit".
success : bool
    True unless the iteration limit or a failed line search ended it.
metric : str
)" + std::string(kGapToBestKnownDoc);
    // The class object is kept in a variable because bindGapToBestKnown() adds to it further down.
    py::class_<PythonRelaxResult> result(m, "RelaxResult", doc.c_str());
    result
        .def_readonly("x", &PythonRelaxResult::x)
        .def_readonly("energy", &PythonRelaxResult::energy)
        .def_readonly("gradient_norm", &PythonRelaxResult::gradientNorm)
        .def_readonly("nit", &PythonRelaxResult::nit)
        .def_readonly("nfev", &PythonRelaxResult::nfev)
        .def_readonly("stop", &PythonRelaxResult::stop)
        .def_readonly("success", &PythonRelaxResult::success)
        .def_readonly("metric", &PythonRelaxResult::metric)
        .def("__repr__", [](const PythonRelaxResult& r) {
            // At most 57 characters: 23 of fixed text, 24 for the energy and 10 for a norm printed
            // like -1.23e-308. The buffer of 96 holds that with its terminator.
            char numbers[96];
            std::snprintf(numbers, sizeof numbers, "energy=%.17g, gradient_norm=%.3g", r.energy,
                          r.gradientNorm);
            // len() counts rows, so N is right for both layouts of x.
            return "RelaxResult(N=" + std::to_string(py::len(r.x)) + ", metric='" + r.metric +
                   "', " + numbers + ", nit=" + std::to_string(r.nit) +
                   ", nfev=" + std::to_string(r.nfev) + ", stop='" + r.stop + "')";
        });
    bindGapToBestKnown(result, &PythonRelaxResult::reference);

    m.def("relax", &relaxPoints, py::arg("points"), py::arg("metric"), py::arg("gtol") = 0.0,
          py::arg("rtol") = 2e-7, py::arg("maxiter") = 100000, py::arg("callback") = py::none(),
          py::arg("far_field") = "auto",
          "The native relaxation behind vorlanix.relax(), whose docstring documents it.");

    m.def(
        "to_xyz",
        [](const py::object& points) {
            // The pair (pi/2, 0) becomes (0, 1, 0) up to rounding.
            return vectorArray(fromAngles(values(pointArray(points, Layout::Angles))));
        },
        py::arg("points"),
        R"(Unit vectors of angle pairs.

x = cos(lat) cos(lon), y = cos(lat) sin(lon), z = sin(lat).

Parameters
----------
points : array_like, shape (N, 2)
    Angle pairs (longitude, latitude), radians.

Returns
-------
ndarray, shape (N, 3)

Raises
------
ValueError
    Another shape, or a value that is not finite.)");

    m.def(
        "to_angles",
        [](const py::object& points) {
            // Uses directions(), not the unitVectors() of the energy functions, as rows may have
            // any non-zero length: (0, 2, 0) gives (pi/2, 0).
            return angleArray(toAngles(directions(pointArray(points, Layout::Vectors))));
        },
        py::arg("points"),
        R"(Angle pairs (longitude, latitude) of vectors.

Only the direction of a row counts, so to_xyz(to_angles(v)) is v
normalised.

Parameters
----------
points : array_like, shape (N, 3)

Returns
-------
ndarray, shape (N, 2)
    Longitude in (-pi, pi], latitude in [-pi/2, pi/2].

Raises
------
ValueError
    Another shape, a zero row or a value that is not finite.)");
}

}  // namespace vorlanix::python
