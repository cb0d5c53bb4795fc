#include "python/fast.h"

#include "cartesian/pairEngine.h"
#include "cartesian/unitVectors.h"
#include "python/support.h"

namespace vorlanix::python {

double fastEnergy(const DoubleArray& vectors, const PairMetric& metric) {
    const UnitVectors points = unitVectors(vectors);
    const py::gil_scoped_release released;
    useThreads();
    PairEngine engine(metric, threadSetting());
    return engine.energy(points);
}

py::tuple fastEnergyAndGradient(const DoubleArray& vectors, const PairMetric& metric) {
    const UnitVectors points = unitVectors(vectors);
    UnitVectors gradient;
    double energy = 0;
    {
        const py::gil_scoped_release released;
        useThreads();
        PairEngine engine(metric, threadSetting());
        energy = engine.energyAndGradient(points, gradient);
    }
    return py::make_tuple(energy, vectorArray(gradient));
}

py::array_t<double> fastGradient(const DoubleArray& vectors, const PairMetric& metric) {
    return fastEnergyAndGradient(vectors, metric)[1].cast<py::array_t<double>>();
}

void bindFast(py::module_& m) {
    m.def(
        "to_xyz",
        [](py::handle points) {
            return vectorArray(fromAngles(values(pointArray(points, Layout::Angles))));
        },
        py::arg("points"),
        R"(Unit vectors, shape (N, 3), of angle pairs (longitude, latitude), shape (N, 2):
x = cos(lat) cos(lon), y = cos(lat) sin(lon), z = sin(lat).)");

    m.def(
        "to_angles",
        [](py::handle points) {
            return angleArray(toAngles(directions(pointArray(points, Layout::Vectors))));
        },
        py::arg("points"),
        R"(Angle pairs (longitude, latitude), shape (N, 2), of vectors, shape (N, 3).

Longitude in (-pi, pi], latitude in [-pi/2, pi/2]. Only the direction of a
row counts, so to_xyz(to_angles(v)) is v normalised; a zero row is a
ValueError.)");
}

}  // namespace vorlanix::python
