// The Python module vorlanix._vorlanix, re-exported by the package vorlanix.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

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

namespace {

// The layout chooses the engine: angle pairs go to the program's own
// evaluation (L, H, G, the command's bits), unit vectors to the unit-vector
// engine (every metric).
py::object energyOf(const py::object& points, const std::string& metric) {
    const DoubleArray array = pointArray(points, Layout::Either);
    if (isAngles(array)) return py::float_(exactEnergy(array, exactMetricOf(metric)));
    return py::float_(fastEnergy(array, metricOf(metric)));
}

py::object gradientOf(const py::object& points, const std::string& metric) {
    const DoubleArray array = pointArray(points, Layout::Either);
    if (isAngles(array)) return exactGradient(array, exactMetricOf(metric));
    return fastGradient(array, metricOf(metric));
}

py::tuple energyAndGradientOf(const py::object& points, const std::string& metric) {
    const DoubleArray array = pointArray(points, Layout::Either);
    if (isAngles(array)) {
        const int code = exactMetricOf(metric);
        return py::make_tuple(exactEnergy(array, code), exactGradient(array, code));
    }
    return fastEnergyAndGradient(array, metricOf(metric));
}

constexpr const char* kLayouts = R"(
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

metric: "L" (-log(d^2/2)), "H" (1/d^2), "G" (1/d^4), "C" (1/d) or
"s=<exponent>", d the chord between two points. N = 0 gives 0.)";

}  // namespace

PYBIND11_MODULE(_vorlanix, m) {
    m.doc() = "Low-energy point sets on the unit sphere: the Vorlanix library on NumPy arrays.";
    // The commands' --version, from the one CMake project line.
    m.attr("__version__") = vorlanixVersion;

    m.def("energy", &energyOf, py::arg("points"), py::arg("metric"),
          (std::string("The total pair energy of a configuration, a float.\n") + kLayouts +
           "\n\nRuns without the GIL, on the threads of set_threads().")
              .c_str());
    m.def("gradient", &gradientOf, py::arg("points"), py::arg("metric"),
          (std::string("The gradient of the energy, an array shaped like points.\n") + kLayouts)
              .c_str());
    m.def("energy_and_gradient", &energyAndGradientOf, py::arg("points"), py::arg("metric"),
          (std::string("(energy, gradient) in one call, as energy() and gradient().\n") +
           kLayouts)
              .c_str());

    m.def(
        "set_threads",
        [](py::object count) {
            if (count.is_none()) return setThreads(0);
            const int n = count.cast<int>();
            if (n < 0) throw py::value_error("the thread count must be >= 0, got " + std::to_string(n));
            setThreads(n);
        },
        py::arg("n"),
        R"(Set the number of threads of every later call; 0 or None: OpenMP's default
(OMP_NUM_THREADS, or every core). Results do not depend on it: the angle
engine gives the command's bits and the unit-vector engine the same bits for
every thread count.)");
    m.def("get_threads", &threadLimit, "The number of threads a call uses.");

    bindExact(m);
    bindPointFiles(m);
    bindStore(m);
    bindFast(m);
    bindStatistics(m);
    bindSearch(m);
    bindDirections(m);
}
