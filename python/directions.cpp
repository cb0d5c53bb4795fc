// Direction sets and quadrature: the functions behind vorlanix-directions and
// vorlanix-inspect --antipodal / --quadrature, on NumPy arrays.
#include "python/directions.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "cartesian/antipodal.h"
#include "cartesian/pairEngine.h"
#include "directions/directionSets.h"
#include "directions/ordering.h"
#include "directions/polarity.h"
#include "directions/splitting.h"
#include "inspect/inspection.h"
#include "inspect/quadrature.h"
#include "python/interruption.h"
#include "python/points.h"
#include "python/search.h"
#include "python/support.h"
#include "search/basinHopping.h"
#include "search/exchange.h"
#include "search/searchRules.h"

namespace vorlanix::python {

namespace {

// Gives Python the direction-set and quadrature routines. Each function turns its arguments into
// unit vectors and settings while it holds the GIL, and the long computations then run through
// withoutGil on plain C++ data. The results become NumPy arrays and dicts after the GIL is back.
// The search, split and order calls also hand a SignalPoll's stop check to the work, and raise a
// pending interruption once their dict is built. bindDirections at the end sets the Python names,
// defaults and docstrings.
UnitVectors directionsOf(const py::object& argument) {
    const DoubleArray array = pointArray(argument, Layout::Vectors, "directions");
    if (rows(array) == 0) throw py::value_error("there are no directions");
    pointCount(rows(array));
    return directions(array, "directions");
}

// The settings that the split, order and polarity calls share. The poll is the caller's own, taken
// by reference, so that the object the work asks about stopping is the one the caller can question
// afterwards. It runs before the GIL is released.
DirectionSettings settingsOf(const std::string& metric, std::uint64_t seed, SignalPoll& poll) {
    DirectionSettings settings;
    settings.metric = metricOf(metric);
    settings.seed = seed;
    settings.threads = threadSetting();
    settings.interrupted = poll.stopCheck();
    return settings;
}

// The form in which split_directions reports each part and the union; the ratio is computed here
// from the set and not stored in it.
py::dict setEnergy(const SetEnergy& set) {
    py::dict d;
    d["size"] = set.size;
    d["energy"] = set.energy;
    d["reference"] = set.reference;
    d["ratio"] = set.ratio();
    return d;
}

// Runs work with the GIL released and returns its result. work must not touch Python objects:
// results go out as C++ values and are converted by the caller. The release sits inside the lambda
// given to reported, so an exception from work passes its destructor, which takes the GIL back,
// before it reaches reported.
template <class Work>
auto withoutGil(Work&& work) {
    return reported(ErrorKind::Value, [&] {
        const py::gil_scoped_release released;
        useThreads();
        return work();
    });
}

// Computes both values in one pass, since the objective delivers them together. antipodal_energy
// calls this too and keeps just element 0.
py::tuple antipodalEnergyAndGradient(const py::object& argument, const std::string& metric) {
    const UnitVectors d = directionsOf(argument);
    const PairMetric m = metricOf(metric);
    // Declared outside the lambda and filled through the reference capture, so that it can become
    // an array once the GIL is held again.
    UnitVectors gradient;
    const double energy = withoutGil([&] {
        PairEngine engine(m, threadSetting());
        AntipodalObjective objective(engine);
        return objective.energyAndGradient(d, gradient);
    });
    return py::make_tuple(energy, vectorArray(gradient));
}

// Checks the settings, builds the search state, runs the search without the GIL and then describes
// the best set found. A search that ends before any relaxation has no best set, which shows as a
// negative walker and is handled on its own at each step below.
py::dict findDirections(py::ssize_t n, const std::string& metric, std::int64_t hops, int walkers,
                        std::uint64_t seed, std::optional<double> seconds) {
    // Must come before the cast to std::size_t below, where a negative n would wrap to a huge
    // count.
    if (n < 1) throw py::value_error("the number of directions must be >= 1, got " + std::to_string(n));
    pointCount(n);
    SearchSettings search;
    search.points = static_cast<std::size_t>(n);
    search.metric = metricOf(metric);
    search.seed = seed;
    search.walkers = walkers;
    // search.points holds n and not 2n: the search works on n axes, and this flag brings in the
    // opposite points.
    search.antipodal = true;
    SearchStops stops;
    stops.hops = hops;
    stops.seconds = seconds;
    SignalPoll poll;
    SearchControl control;
    control.interrupted = poll.stopCheck();
    control.threads = threadLimit();
    // Both checks run before newSearch, so bad settings or a search too large for memory are
    // reported before the state is built. The names passed in let the messages use the Python
    // argument names.
    reported(ErrorKind::Value, [&] {
        requireUsableSearch(search, stops, kPythonSearchNames);
        requireSearchMemory(search, walkers, control);
    });
    SearchState state = newSearch(search, 0, walkers);
    // Written inside the lambda and read after it. They stay empty and 0 if no walker finished a
    // relaxation, so each use below is guarded by the same test on best.walker.
    UnitVectors best;
    double energy = 0;
    const SearchResult result = withoutGil([&] {
        LocalExchange exchange;
        SearchResult r = runSearch(search, state, stops, exchange, control);
        if (r.best.walker >= 0) {
            best = r.best.points;
            // Replacing d by -d leaves the axis, and so the antipodal energy, as it was; this only
            // picks one representative of each axis. The energy below is computed from these very
            // vectors, so it belongs to the directions returned.
            toUpperHemisphere(best);
            PairEngine engine(search.metric, threadSetting());
            energy = antipodalEnergy(best, engine);
        }
        return r;
    });
    py::dict d;
    // Without a best set these four keys are left out; the counts and the stop reason are filled
    // in either way.
    if (result.best.walker >= 0) {
        d["directions"] = vectorArray(best);
        d["energy"] = energy;
        d["pair_sum"] = pairSumForm(energy, best.size(), search.metric);
        d["nearest_axis_angle"] = nearestAxisAngle(best);
    }
    d["hops"] = result.hops;
    d["minima"] = result.distinct;
    d["seconds"] = result.seconds;
    d["stop"] = std::string(stopReason(result.stop));
    // Comes before the test for a missing result: a Ctrl-C during the first relaxation must
    // surface as an interruption and not as the time-limit message below. It is given the dict, so
    // it has to follow the last key.
    poll.raiseIfInterrupted(d);
    if (result.best.walker < 0)
        throw py::value_error("the time limit came before the first relaxation ended");
    return d;
}

// Has the same name as the library function it wraps. The arguments are gathered in a
// SplitSettings, checked with the GIL held, and the result is unpacked into one dict with a nested
// dict for each part.
py::dict splitDirections(const std::vector<std::size_t>& sizes, const std::string& metric,
                         std::optional<std::vector<double>> weights, int starts,
                         int referenceStarts, std::uint64_t seed) {
    SignalPoll poll;
    SplitSettings split;
    split.sizes = sizes;
    // None becomes an empty vector, which stands for no weights given in the settings.
    split.weights = weights.value_or(std::vector<double>{});
    split.starts = starts;
    split.referenceStarts = referenceStarts;
    split.directions = settingsOf(metric, seed, poll);
    // Checked here so that the message carries the Python name of the argument; the remaining
    // settings are left to checkSplitSettings.
    if (referenceStarts < 1) throw py::value_error("reference_starts must be >= 1");
    reported(ErrorKind::Value, [&] { checkSplitSettings(split); });
    // The inner call takes one SplitSettings, so it resolves to the library's overload: the
    // function around it has six parameters and no defaults.
    const SplitResult result = withoutGil([&] { return splitDirections(split); });
    py::dict d;
    d["directions"] = vectorArray(result.directions);
    d["objective"] = result.objective;
    // Asked of the settings and not copied from the argument, which may have been None.
    d["weights"] = splitWeights(split);
    // The parts keep the order of result.parts, so parts[k] in Python is the library's part k.
    py::list parts;
    for (const SetEnergy& part : result.parts) parts.append(setEnergy(part));
    d["parts"] = parts;
    d["union"] = setEnergy(result.whole);
    poll.raiseIfInterrupted(d);
    return d;
}

// The library returns a permutation and the energies of the prefixes; this function applies the
// permutation and lays out the numbers as parallel arrays of length N.
py::dict orderDirections(const py::object& argument, const std::string& metric,
                         std::size_t firstChoices, std::uint64_t seed) {
    const UnitVectors d = directionsOf(argument);
    // The type is unsigned, so this turns away just 0; pybind11 already rejects a negative Python
    // integer while converting the arguments.
    if (firstChoices < 1) throw py::value_error("first_choices must be >= 1");
    SignalPoll poll;
    OrderSettings order;
    order.firstChoices = firstChoices;
    order.directions = settingsOf(metric, seed, poll);
    // d is captured by reference and read again after the call to build the reordered set, so it
    // has to stay unchanged in between.
    const OrderResult result = withoutGil([&] { return orderForPrefixes(d, order); });
    UnitVectors ordered(d.size());
    py::array_t<py::ssize_t> indices(static_cast<py::ssize_t>(d.size()));
    py::array_t<double> energy(indices.size()), reference(indices.size()), ratio(indices.size());
    // order[k] is the input row placed at position k. With order 2, 0, 1 the first output row is
    // input row 2, so indexing the input rows by "order" in NumPy gives the same sequence. Entry k
    // of the prefix arrays describes the first k + 1 directions, not direction k alone.
    for (std::size_t k = 0; k < d.size(); ++k) {
        const std::size_t i = result.order[k];
        indices.mutable_data()[k] = static_cast<py::ssize_t>(i);
        ordered.x[k] = d.x[i];
        ordered.y[k] = d.y[i];
        ordered.z[k] = d.z[i];
        energy.mutable_data()[k] = result.prefixes[k].energy;
        reference.mutable_data()[k] = result.prefixes[k].reference;
        ratio.mutable_data()[k] = result.prefixes[k].ratio();
    }
    py::dict out;
    out["order"] = indices;
    out["directions"] = vectorArray(ordered);
    out["prefix_energy"] = energy;
    out["prefix_reference"] = reference;
    out["prefix_ratio"] = ratio;
    // One number for the whole order, taken from the result; the arrays above show at which prefix
    // sizes the order is weak.
    out["worst_ratio"] = result.worstRatio();
    poll.raiseIfInterrupted(out);
    return out;
}

// Wraps choosePolarity, whose settings hold the shared part from settingsOf beside the two counts
// of its own. starts governs the search, while trials governs the random sign choices that the
// result is measured against.
py::dict choosePolarityOf(const py::object& argument, const std::string& metric, int starts,
                          int trials, std::uint64_t seed) {
    const UnitVectors d = directionsOf(argument);
    SignalPoll poll;
    PolaritySettings polarity;
    polarity.starts = starts;
    polarity.trials = trials;
    polarity.directions = settingsOf(metric, seed, poll);
    const PolarityResult result = withoutGil([&] { return choosePolarity(d, polarity); });
    py::dict out;
    out["points"] = vectorArray(result.points);
    out["energy"] = result.energy;
    out["best_random"] = result.bestRandom;
    out["median_random"] = result.medianRandom;
    // Derived here from the two energies above it: an energy of 90 against a best random of 100
    // would give 0.9.
    out["ratio_to_best_random"] = result.energy / result.bestRandom;
    return out;
}

// Accepts weights in three forms and brings them to one result. "equal" and an array go to
// quadratureErrors with explicit weights; "area" goes through an inspection, which works out the
// cells first. All argument checks are done before the GIL is released.
py::dict quadratureOf(const py::object& argument, int degree, const py::object& weights,
                      double tolerance) {
    const DoubleArray array = pointArray(argument, Layout::Vectors);
    if (rows(array) == 0) throw py::value_error("there are no points");
    pointCount(rows(array));
    if (degree < 0) throw py::value_error("degree must be >= 0, got " + std::to_string(degree));
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with 0 and negative values.
    if (!(tolerance > 0)) throw py::value_error("tolerance must be > 0");
    const UnitVectors points = unitVectors(array);
    // The label for weights given as an array. A string argument replaces it below, and the later
    // branches test it to choose the rule.
    std::string kind = "file";
    std::vector<double> given;
    // Strings are dealt with first, so that a misspelt name gets a message that quotes it and is
    // not tried as an array.
    if (py::isinstance<py::str>(weights)) {
        kind = weights.cast<std::string>();
        if (kind != "equal" && kind != "area")
            throw py::value_error("weights must be \"equal\", \"area\" or an array of N numbers, not '" +
                                  kind + "'");
    } else {
        // ensure returns an empty handle instead of throwing when the conversion fails, so the
        // test on w must come before its shape is read. forcecast lets integers through, and
        // c_style makes the data contiguous, which the pointer range below relies on.
        const auto w = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(weights);
        if (!w || w.ndim() != 1 || w.shape(0) != rows(array))
            throw py::value_error("weights must be \"equal\", \"area\" or an array of N = " +
                                  std::to_string(rows(array)) + " numbers");
        // Copies the numbers out of the NumPy array, so the work without the GIL reads no
        // Python-owned memory.
        given.assign(w.data(), w.data() + w.shape(0));
    }
    const QuadratureErrors errors = withoutGil([&] {
        if (kind == "area") {
            InspectOptions options;
            // Just the quadrature entry is wanted from this inspection, so the energies are
            // switched off to spare their cost.
            options.energies = false;
            options.quadratureDegree = degree;
            options.quadratureTolerance = tolerance;
            options.threads = threadSetting();
            const Inspection inspection = inspect(points, options);
            // whyNoCells carries the reason into the message. The throw happens inside withoutGil,
            // so the GIL is back before the error is reported to Python.
            if (!inspection.cells) throw RunError("no cells, so no area weights: " + inspection.whyNoCells);
            // Relies on the inspection placing the area rule at index 1; at() throws if there is
            // no such entry. A change to that order has to be matched here.
            return inspection.quadrature.at(1);
        }
        // The ones need no scaling here, because the errors are taken with the weights scaled to
        // add up to 4 pi: for 12 points each then counts pi/3.
        if (kind == "equal") given.assign(points.size(), 1.0);
        return quadratureErrors(points, given, degree, kind, tolerance, threadSetting());
    });
    py::dict d;
    d["weights"] = errors.weights;
    d["weight_sum"] = errors.weightSum;
    d["strength"] = errors.strength;
    // An array made from a pointer without an owner copies the data, so it stays valid after
    // errors is gone.
    d["worst_error"] = py::array_t<double>(static_cast<py::ssize_t>(errors.worstError.size()),
                                           errors.worstError.data());
    d["tolerance"] = tolerance;
    return d;
}

// Fills an N by (degree + 1)^2 array row by row, one point at a time, with the GIL held
// throughout.
py::array_t<double> realHarmonicsOf(const py::object& argument, int degree) {
    const DoubleArray array = pointArray(argument, Layout::Vectors);
    if (degree < 0) throw py::value_error("degree must be >= 0, got " + std::to_string(degree));
    const UnitVectors points = unitVectors(array);
    // Degree l has 2l + 1 harmonics, so degrees 0 to 2 give 1 + 3 + 5 = 9 columns, which is 3
    // squared. The cast comes first so that the product is formed in py::ssize_t and not in int.
    const py::ssize_t count = static_cast<py::ssize_t>(degree + 1) * (degree + 1);
    py::array_t<double> values({static_cast<py::ssize_t>(points.size()), count});
    double* out = values.mutable_data();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::vector<double> y = realHarmonics(points.x[i], points.y[i], points.z[i], degree);
        // Rows are contiguous in a new array, so point i starts at i * count; at degree 2 the
        // second point starts at element 9. y must hold exactly count values, or it would spill
        // into the next row.
        std::copy(y.begin(), y.end(), out + i * count);
    }
    return values;
}

}  // namespace

// Registers the functions on the module. The C++ functions have no default arguments, so the
// defaults stated here are the ones that apply, and each py::arg must keep the position of its
// parameter. Arguments after py::kw_only can be passed by keyword alone.
void bindDirections(py::module_& m) {
    m.def(
        "antipodal_points",
        [](const py::object& d) { return vectorArray(antipodalPoints(directionsOf(d))); },
        py::arg("directions"),
        R"(The 2N points of N directions: +d_0 .. +d_{N-1}, then -d_0 .. -d_{N-1}.

stats(antipodal_points(d)) measures a direction set as vorlanix-inspect
--antipodal does.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.

Returns
-------
ndarray, shape (2N, 3)
    Unit vectors.

Raises
------
ValueError
    A wrong shape, a zero row or a value that is not finite.)");
    m.def(
        "nearest_axis_angle", [](const py::object& d) { return nearestAxisAngle(directionsOf(d)); },
        py::arg("directions"),
        R"(The smallest angle between two axes of the directions.

Over pairs, the smaller of the angles between d_i and +d_j or -d_j.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.

Returns
-------
float
    Radians, pi/2 at most.

Raises
------
ValueError
    A wrong shape, a zero row or a value that is not finite.)");
    m.def(
        "antipodal_energy",
        [](const py::object& d, const std::string& metric) {
            // The gradient is computed as well and dropped, so this costs as much as the call that
            // returns both.
            return antipodalEnergyAndGradient(d, metric)[0].cast<double>();
        },
        py::arg("directions"), py::arg("metric") = "C",
        R"(The energy of the 2N points +d_i, -d_i of N directions, over all their pairs.

For the 6 directions of half an icosahedron and metric C it is the
icosahedron's energy. The pair sum over i < j of both pair terms is
(energy - N phi(2)) / 2.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().

Returns
-------
float

Raises
------
ValueError
    A wrong shape, a zero row, an unknown metric or a value that is not
    finite.)");
    m.def("antipodal_energy_and_gradient", &antipodalEnergyAndGradient, py::arg("directions"),
          py::arg("metric") = "C",
          R"(The energy of antipodal_energy() and its tangential gradient by direction.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().

Returns
-------
energy : float
gradient : ndarray, shape (N, 3)

Raises
------
ValueError
    As antipodal_energy().)");
    // seconds defaults to None, which reaches findDirections as an empty optional and leaves the
    // hops as the limit. The optional and vector conversions in these bindings come from
    // pybind11/stl.h.
    m.def("find_directions", &findDirections, py::arg("n"), py::arg("metric") = "C", py::kw_only(),
          py::arg("hops") = 20, py::arg("walkers") = 16, py::arg("seed") = 1,
          py::arg("seconds") = py::none(),
          R"(A low-energy set of n directions, as vorlanix-directions find.

Basin hopping on the antipodal energy (the search of hop(), on the 2n
points +d, -d).

Parameters
----------
n : int
    The number of directions, n >= 1.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().
hops : int
    Hops per walker.
walkers : int
    A fixed number, so that a seed means one search on every machine.
seed : int
seconds : float, optional
    A wall-time limit besides the hops.

Returns
-------
Result
    directions (n, 3), each with z > 0 (on the equator y > 0, then x > 0);
    energy (of the 2n points), pair_sum, nearest_axis_angle (radians), hops,
    minima (the distinct minima found), seconds, stop (why it ended).

Raises
------
ValueError
    A wrong setting, with the command's message for its option.
KeyboardInterrupt
    Ctrl-C ends the search.

Examples
--------
>>> vorlanix.find_directions(6, hops=2, walkers=2).directions.shape
(6, 3))");
    m.def("split_directions", &splitDirections, py::arg("sizes"), py::arg("metric") = "C",
          py::kw_only(), py::arg("weights") = py::none(), py::arg("starts") = 16,
          py::arg("reference_starts") = 4, py::arg("seed") = 1,
          R"(A scheme of sum(sizes) directions in consecutive parts, as vorlanix-directions split.

It minimises sum_k w_k E(part k) + w_union E(union), E the antipodal
energy.

Parameters
----------
sizes : sequence of int
    The sizes of the parts, in order.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().
weights : sequence of float, optional
    One per part and then the union's; all 1 by default.
starts : int
    Random starts; the lowest is kept.
reference_starts : int
    Starts of the relaxed set of each size that a part's energy is
    compared with.
seed : int

Returns
-------
Result
    directions, objective, weights, parts and union (each a Result of size,
    energy, reference, ratio: the energy over that of a relaxed set of the
    size).

Raises
------
ValueError
    A wrong setting, with the command's message for its option.)");
    m.def("order_directions", &orderDirections, py::arg("directions"), py::arg("metric") = "C",
          py::kw_only(), py::arg("first_choices") = 32, py::arg("seed") = 1,
          R"(The directions reordered (not moved) so that every prefix is near-uniform, as vorlanix-directions order.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().
first_choices : int
    How many first directions the greedy order is tried from.
seed : int

Returns
-------
Result
    order (indices into directions), directions (reordered),
    prefix_energy, prefix_reference, prefix_ratio (arrays over the prefix
    sizes 1 .. N), worst_ratio.

Raises
------
ValueError
    A wrong setting or set of directions.)");
    m.def("choose_polarity", &choosePolarityOf, py::arg("directions"), py::arg("metric") = "C",
          py::kw_only(), py::arg("starts") = 16, py::arg("trials") = 1000, py::arg("seed") = 1,
          R"(Signs s_i for which the N points s_i d_i are as uniform as the search finds, as vorlanix-directions polarity.

Parameters
----------
directions : array_like, shape (N, 3)
    Each row d stands for the axis {d, -d}; rows of any length but 0.
metric : str
    "L", "H", "G", "C" or "s=<exponent>", as energy().
starts : int
    Random sign starts besides the signs as given; the best is kept.
trials : int
    Random sign choices that the result is compared with.
seed : int

Returns
-------
Result
    points (the signed directions), energy (of the N points), best_random
    and median_random (of the random sign choices), ratio_to_best_random.

Raises
------
ValueError
    A wrong setting or set of directions.)");
    // The default tolerance is the library's own constant, so a changed constant reaches Python
    // without an edit here.
    m.def("quadrature", &quadratureOf, py::arg("points"), py::arg("degree"),
          py::arg("weights") = "equal", py::kw_only(), py::arg("tolerance") = kQuadratureTolerance,
          R"(The points as a quadrature rule, as vorlanix-inspect --quadrature.

For each degree l = 0 .. degree, the worst |sum_k w_k Y(u_k) - integral of
Y| over the real orthonormal spherical harmonics Y of degree l, the weights
scaled to add up to 4 pi.

Parameters
----------
points : array_like, shape (N, 3)
    Unit vectors.
degree : int
    The largest degree, >= 0.
weights : str or array_like
    "equal", "area" (the Voronoi cells' areas) or an array of N numbers.
tolerance : float
    The largest error of a degree integrated exactly.

Returns
-------
Result
    weights, weight_sum (as given), strength (the largest degree up to
    which every error is within tolerance; -1 if none), worst_error (array
    of degree + 1), tolerance.

Raises
------
ValueError
    A wrong degree, tolerance or weights; "area" for points without cells.

Examples
--------
>>> vorlanix.quadrature(vorlanix.to_xyz(vorlanix.start("L", 12, 1, 0)), 6).strength
5)");
    // The column rule in the text below is the contract for the order of the values: l = 2, m = -1
    // is column 4 + 2 - 1 = 5. A change to the order in realHarmonics has to be carried into it.
    m.def("real_harmonics", &realHarmonicsOf, py::arg("points"), py::arg("degree"),
          R"(The real orthonormal spherical harmonics at unit vectors.

Column l^2 + l + m is Y_lm, m = -l .. l, the sine terms for m < 0, without
the Condon-Shortley phase.

Parameters
----------
points : array_like, shape (N, 3)
    Unit vectors.
degree : int
    The largest degree l, >= 0.

Returns
-------
ndarray, shape (N, (degree + 1)^2)

Raises
------
ValueError
    A negative degree, a wrong shape or a value that is not finite.)");
}

}  // namespace vorlanix::python
