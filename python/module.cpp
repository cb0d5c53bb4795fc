// The Python module vorlanix._vorlanix, re-exported by the package vorlanix.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "python/directions.h"
#include "python/exact.h"
#include "python/fast.h"
#include "python/pointFiles.h"
#include "python/store.h"
#include "python/points.h"
#include "python/search.h"
#include "python/statistics.h"
#include "python/support.h"
#include "vorlanixVersion.h"

namespace py = pybind11;
using namespace vorlanix::python;
using vorlanix::FarFieldUse;

namespace {

// The layout chooses the engine: angle pairs go to the program's own
// evaluation (L, H, G, the command's bits), unit vectors to the unit-vector
// engine (every metric), by the direct sum or the far field.
DoubleArray arrayFor(const py::object& points, FarFieldUse use) {
    // Either layout passes here; the number of columns decides the engine later. The array may
    // share the caller's memory, so nothing after this may write to it.
    DoubleArray array = pointArray(points, Layout::Either);
    // An explicit "on" for angle pairs is refused, not quietly ignored. "off" and "auto" pass, and
    // the callers then leave use out of the angle branch altogether.
    if (isAngles(array) && use == FarFieldUse::On)
        throw py::value_error("far_field='on' needs unit vectors, shape (N, 3): angle pairs are "
                              "evaluated by the program's own engine");
    return array;
}

// Two parsers read the metric word, one per engine, so the same word can be good for one layout
// and refused for the other: "C" works for (N, 3) rows and is a ValueError for (N, 2).
py::object energyOf(const py::object& points, const std::string& metric, const std::string& farField) {
    // The far_field word is parsed before the points are converted, because arrayFor() needs the
    // parsed value for its own refusal.
    const FarFieldUse use = farFieldUseOf(farField);
    const DoubleArray array = arrayFor(points, use);
    if (isAngles(array)) return py::float_(exactEnergy(array, exactMetricOf(metric)));
    return py::float_(fastEnergy(array, metricOf(metric), use));
}

// Branches exactly as energyOf() does; a change to the choice of engine belongs in all three
// functions, or energy() and gradient() would disagree about the same array.
py::object gradientOf(const py::object& points, const std::string& metric, const std::string& farField) {
    const FarFieldUse use = farFieldUseOf(farField);
    const DoubleArray array = arrayFor(points, use);
    // The result has the shape of the input: two columns of angle derivatives here, three of the
    // tangential gradient below.
    if (isAngles(array)) return exactGradient(array, exactMetricOf(metric));
    return fastGradient(array, metricOf(metric), use);
}

// Gives the pair (energy, gradient) for both layouts, so that a caller can unpack it without
// knowing which engine ran.
py::tuple energyAndGradientOf(const py::object& points, const std::string& metric,
                              const std::string& farField) {
    const FarFieldUse use = farFieldUseOf(farField);
    const DoubleArray array = arrayFor(points, use);
    if (isAngles(array)) {
        // Parsed once for both evaluations, so an unknown metric is refused before either starts.
        const int code = exactMetricOf(metric);
        // The angle engine is run twice, once for each value, while the unit-vector engine below
        // gives both from a single call.
        return py::make_tuple(exactEnergy(array, code), exactGradient(array, code));
    }
    return fastEnergyAndGradient(array, metricOf(metric), use);
}

// The docstring of energy(), gradient() and energy_and_gradient(): one
// summary and Returns each, the rest shared.
std::string energyDoc(const std::string& summary, const std::string& returns) {
    // The text given as returns lands directly under the Returns heading, so its continuation
    // lines must bring their own indentation of four spaces. The examples in the shared part
    // appear in all three docstrings; their 66 pairs are 12 * 11 / 2, split as 30 + 30 + 6.
    return summary + R"(

The layout of ``points`` chooses the engine:

- (N, 2) angle pairs (longitude, latitude), radians: the program's own
  evaluation, bit for bit what the command computes, for the metrics L, H
  and G; the gradient is d/d(longitude), d/d(latitude), shape (N, 2).
- (N, 3) unit vectors (each row of length 1 to within 1e-12; others are a
  ValueError, not normalised): the unit-vector engine, for L, H, G, C (1/d)
  and "s=<exponent>" (d^-s, Riesz); deterministic (the same bits for every
  thread count), equal to the angle engine's energy to rounding (1e-16 to
  1e-12 relative: the angle formula loses digits for close pairs), and its
  gradient is the tangential one, shape (N, 3).

Parameters
----------
points : array_like, shape (N, 2) or (N, 3)
    N = 0 gives 0.
metric : str
    "L" (-log(d^2/2)), "H" (1/d^2), "G" (1/d^4), "C" (1/d) or
    "s=<exponent>", d the chord between two points; the angle engine has L,
    H and G.
far_field : {"off", "auto", "on"}
    For unit vectors: "off" (the default) sums every pair; "on" evaluates
    by the far field, a fast multipole method whose work grows as N (the
    energy within 1e-10 relative and the full gradient within 1e-8 of its
    norm of the direct sum), deterministic too; "auto" as relax() chooses
    it (from N = 50000 on for C, H, G and s=, 100000 for L).
    Angle pairs are always evaluated by the angle engine ("on" is a
    ValueError for them).

Returns
-------
)" + returns + R"(

Raises
------
ValueError
    An unknown metric, one the angle engine does not have, a wrong shape,
    rows that are not unit vectors or values that are not finite.

Notes
-----
Runs without the GIL, on the threads of set_threads().

Examples
--------
The icosahedron's 66 pairs: 30 edges, 30 at the golden ratio times an edge
and 6 antipodal.

>>> import math
>>> icosahedron = vorlanix.to_xyz(vorlanix.start("L", 12, 1, 0))
>>> edge = 4 / math.sqrt(10 + 2 * math.sqrt(5))
>>> closed_form = 30 / edge + 30 / (edge * (1 + math.sqrt(5)) / 2) + 6 / 2
>>> math.isclose(vorlanix.energy(icosahedron, "C"), closed_form, rel_tol=1e-13)
True

The far field beside the direct sum on 3000 Fibonacci points:

>>> points = vorlanix.fibonacci(3000)
>>> far = vorlanix.energy(points, "C", far_field="on")
>>> math.isclose(far, vorlanix.energy(points, "C"), rel_tol=1e-10)
True)";
}

}  // namespace

// The name here must match the compiled file's name, _vorlanix, or Python finds no init function
// when it imports the module.
PYBIND11_MODULE(_vorlanix, m) {
    m.doc() = "Low-energy point sets on the unit sphere: the Vorlanix library on NumPy arrays.";
    // The commands' --version, from the one CMake project line.
    m.attr("__version__") = vorlanixVersion;

    // The string from energyDoc() is a temporary that lives until the end of this statement. That
    // is long enough, since pybind copies a function's docstring while def() runs.
    m.def("energy", &energyOf, py::arg("points"), py::arg("metric"), py::kw_only(),
          py::arg("far_field") = "off",
          energyDoc("The total pair energy of a configuration.", "energy : float").c_str());
    m.def("gradient", &gradientOf, py::arg("points"), py::arg("metric"), py::kw_only(),
          py::arg("far_field") = "off",
          energyDoc("The gradient of the energy.",
                    "gradient : ndarray, shaped like points\n"
                    "    d/d(longitude), d/d(latitude) for angle pairs; the tangential gradient\n"
                    "    for unit vectors.")
              .c_str());
    m.def("energy_and_gradient", &energyAndGradientOf, py::arg("points"), py::arg("metric"), py::kw_only(),
          py::arg("far_field") = "off",
          energyDoc("The energy and its gradient in one call, as energy() and gradient().",
                    "energy : float\n"
                    "gradient : ndarray, shaped like points")
              .c_str());

    // The argument is taken as a plain object, not an int, so that None can reach the lambda and
    // be told apart from a number.
    m.def(
        "set_threads",
        [](py::object count) {
            // None and 0 end in the same call, setThreads(0), which restores the default.
            if (count.is_none()) return setThreads(0);
            const int n = count.cast<int>();
            // Tested after the conversion, so that the message can quote the number: -3 gives "got
            // -3". Nothing has been set when this throws.
            if (n < 0) throw py::value_error("the thread count must be >= 0, got " + std::to_string(n));
            setThreads(n);
        },
        py::arg("n"),
        R"(Set the number of threads of every later call.

Results do not depend on it: the angle engine gives the command's bits and
the unit-vector engine the same bits for every thread count.

Parameters
----------
n : int or None
    The thread count; 0 or None: OpenMP's default (OMP_NUM_THREADS, or
    every core).

Raises
------
ValueError
    A negative count.)");
    // The value is the same threadLimit() that hop() hands to its search as the thread count.
    m.def("get_threads", &threadLimit, R"(The number of threads a call uses.

Returns
-------
int
    set_threads()'s count, or else OpenMP's default.)");

    // Each of these adds its own functions and classes to the same module object. Names must stay
    // distinct across them: pybind treats a second def() of a name as a further overload, not as a
    // replacement.
    bindExact(m);
    bindPointFiles(m);
    bindStore(m);
    bindFast(m);
    bindStatistics(m);
    bindSearch(m);
    bindDirections(m);
}
