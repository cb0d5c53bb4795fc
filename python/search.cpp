// hop(): basin hopping on the unit-vector engine, and the uniform random
// starts of vorlanix-hop.
#include "python/search.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/fibonacciPoints.h"
#include "cartesian/randomPoints.h"
#include "python/callback.h"
#include "python/interruption.h"
#include "python/points.h"
#include "python/support.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "search/exchange.h"
#include "search/latticeStarts.h"
#include "search/searchRules.h"
#include "store/minimaStore.h"
#include "store/runMinima.h"
#include "store/searchStore.h"
#include "vorlanixVersion.h"

namespace vorlanix::python {

// Filled by position, so the order has to follow the fields of SearchSettingNames.
// requireUsableSearch() is given these names, so that its messages speak of hop()'s arguments.
const SearchSettingNames kPythonSearchNames = {
    "walkers",    "temperature",       "seconds",       "target",   "hops",
    "replace_probability", "target_acceptance", "sync_interval", "patience",
    "gtol",       "rtol",              "maxiter"};

namespace {

// A plain copy of what the search records about a minimum, without its points, made for Python to
// read.
struct Minimum {
    double energy;
    std::int64_t firstHop;
    int firstWalker;
    std::int64_t hits;
};

// Holds a Python object in x, so it must be made, copied and destroyed with the GIL held.
struct HopResult {
    py::object x;
    double energy = 0;
    std::int64_t bestHop = 0;
    int bestWalker = 0;
    std::int64_t hops = 0, accepted = 0, iterations = 0, evaluations = 0, restarts = 0;
    std::vector<Minimum> minima;
    std::string stop;
    double temperature = 0;
    double seconds = 0;
    std::string metric;
    GapToBestKnown reference;
    std::optional<StoreCounts> stored;  // with a store: what adding the minima did
};

// The rules of every search, in the spelling of hop()'s arguments.
std::size_t countOf(py::ssize_t n) {
    // Ordered so that 0 and negative counts get this message and pointCount() sees positive ones.
    // The upper bound then makes the narrowing to int harmless.
    if (n <= 0) throw py::value_error("the point count must be positive, got " + std::to_string(n));
    return static_cast<std::size_t>(pointCount(n));
}

// Runs in a fixed order: arguments are checked, the store is opened, the starts and the state are
// prepared, the search runs without the GIL, the minima go to the store, and last the pending
// exceptions are raised or the result returned. Exceptions from the caller's function or a signal
// wait until the store has been written, so that stopping a long search does not lose its minima.
// The callbacks given to control refer to locals of this function, which therefore must outlive
// runSearch().
HopResult hop(const py::object& pointsArgument, const std::string& metricWord,
              std::optional<std::int64_t> hops, std::optional<double> seconds,
              std::optional<double> target, std::optional<int> stallRounds, std::uint64_t seed,
              int walkers,
              std::optional<double> temperature, double replaceProbability, std::size_t replaceCount,
              double targetAcceptance, int syncInterval, int patience, double gtol, double rtol,
              int maxiter, const std::optional<std::string>& checkpoint,
              const std::optional<std::string>& resume, const std::optional<std::string>& storePath,
              const py::object& callbackFunction) {
    SearchSettings settings;
    settings.metric = metricOf(metricWord);
    // An int is a point count, for which each walker draws its own start;
    // an array is the start of every walker.
    bool angles = false;
    // Arrays are ruled out first because NumPy's array type also offers the index protocol, so
    // PyIndex_Check() alone would say yes to them. Python ints and NumPy integer scalars take this
    // branch.
    if (!py::isinstance<py::array>(pointsArgument) && PyIndex_Check(pointsArgument.ptr())) {
        // A type can offer the protocol and still raise when asked, hence the test for null. The
        // new reference is owned by count.
        const auto count = py::reinterpret_steal<py::object>(PyNumber_Index(pointsArgument.ptr()));
        if (!count) throw py::error_already_set();
        settings.points = countOf(count.cast<py::ssize_t>());
    } else {
        const DoubleArray array = pointArray(pointsArgument, Layout::Either);
        // An empty array of shape (0, 2) or (0, 3) is refused here, before its rows are turned
        // into a start.
        settings.points = countOf(rows(array));
        angles = isAngles(array);
        // The search works on unit vectors whichever layout came in. The flag angles remembers the
        // caller's layout for the results.
        settings.start = angles ? fromAngles(values(array)) : unitVectors(array);
    }
    // Checked by hand because kPythonSearchNames has no entry for stall_rounds.
    if (stallRounds && *stallRounds < 1)
        throw py::value_error("stall_rounds must be an integer from 1 to 2147483647, got '" +
                              std::to_string(*stallRounds) + "'");
    settings.seed = seed;
    settings.walkers = walkers;
    settings.temperature = temperature;
    settings.moves.replaceProbability = replaceProbability;
    settings.moves.replaceCount = replaceCount;
    settings.targetAcceptance = targetAcceptance;
    settings.syncInterval = syncInterval;
    settings.patience = patience;
    settings.relax.gradientTolerance = gtol;
    settings.relax.relativeGradientTolerance = rtol;
    settings.relax.maxIterations = maxiter;

    // hops=0 makes no hop after each walker's first relaxation, whatever
    // the other stops.
    SearchStops stops;
    // The default budget below is chosen by whether a stop was given, not by its value. So hops=0
    // counts as a stop and does not bring in the default rounds.
    stops.hops = hops;
    stops.seconds = seconds;
    stops.target = target;
    stops.stalledRounds = stallRounds;
    // Given no stop, the command's default budget.
    if (!hops && !seconds && !target && !stallRounds) stops.stalledRounds = kDefaultStalledRounds;
    // Comes before any file is opened or memory taken, so unusable settings cost nothing.
    reported(ErrorKind::Value, [&] { requireUsableSearch(settings, stops, kPythonSearchNames); });

    // Called for the check alone; the returned path is dropped. Later both strings are passed on
    // as c_str(), which ends at the first null character.
    if (checkpoint) checkedPath(*checkpoint, "checkpoint");
    if (resume) checkedPath(*resume, "resume");
    // Opened before any work, as vorlanix-hop --db does, so that a file that
    // is no store is refused at once; its best as it stood at the start is
    // the reference.
    std::unique_ptr<MinimaStore> store;
    // Read before the search adds anything. Otherwise a new lowest minimum of this very run would
    // become its own reference and the gap would vanish.
    std::optional<BestKnown> stored;
    if (storePath)
        reported(ErrorKind::OS, [&] {
            store = std::make_unique<MinimaStore>(checkedPath(*storePath, "store"),
                                                  MinimaStore::Access::ReadWrite);
            stored = storedBest(*store, settings.metric, settings.points);
        });
    // Made here because the constructor needs the GIL held and because the thread that makes the
    // object is the one that polls for signals.
    SignalPoll poll;
    CallerCallback callback(callbackFunction);
    SearchControl control;
    // The function returned by stopCheck() keeps a pointer to poll. Since poll is declared before
    // control, it is destroyed after it.
    control.interrupted = poll.stopCheck();
    control.threads = threadLimit();
    reported(ErrorKind::Value, [&] {
        const py::gil_scoped_release released;
        useThreads();
        // The structured starts once the memory is known to hold them.
        requireSearchMemory(settings, walkers, control);
        // The store's minima of N and of the sizes beside it first.
        std::vector<EarlierMinimum> earlier;
        // An empty start means that the caller gave a count. With a start array the store's minima
        // are not fetched and earlier stays empty.
        if (store && settings.start.size() == 0)
            earlier = searchSeeds(*store, settings.metric, settings.points, resume ? resume->c_str() : nullptr);
        seedStructuredStarts(settings, earlier);
    });
    // The command's own file: a checkpoint of either goes on in the other
    // (its settings, the structured starts among them, must be these).
    SearchState state = resume ? reported(ErrorKind::Value, [&] {
        // Must come after seedStructuredStarts() has filled settings, since the file is read
        // against them.
        return readCheckpointFile(resume->c_str(), settings);
    })
                               : newSearch(settings, 0, walkers);
    // Makes Python arrays, so it may be called only with the GIL held. Angles are computed from
    // the vectors of the search, and so carry the rounding of that conversion.
    const auto layout = [angles](const UnitVectors& points) {
        return angles ? py::object(angleArray(toAngles(points))) : py::object(vectorArray(points));
    };
    if (callback.given())
        control.meeting = [&](const SearchState& met) {
            // The search runs without the GIL, and a dict cannot be built without it. That is why
            // the dict is made inside the function handed to call() and not before.
            callback.call([&] {
                std::int64_t hopsMade = 0;
                // Each walker counts its own hops, so the number shown is their sum: walkers at 10
                // and 12 hops give 22.
                for (const Walker& walker : met.walkers) hopsMade += walker.hops;
                return py::dict(py::arg("x") = layout(met.best.points),
                                py::arg("fun") = met.best.energy, py::arg("hops") = hopsMade,
                                py::arg("best_hop") = met.best.hop,
                                py::arg("best_walker") = met.best.walker,
                                py::arg("nminima") = met.record.distinct(),
                                py::arg("restarts") = met.restarts);
            });
            // True asks the search to stop at this meeting, by the caller's wish.
            return callback.stopRequested();
        };
    // As the command does, a checkpoint that cannot be written does not end
    // the search; the last failure is told when it ends.
    std::optional<std::string> checkpointFailure;
    if (checkpoint)
        control.checkpoint = [&](const SearchState& current) {
            try {
                writeCheckpointFile(checkpoint->c_str(), settings, current);
                // A later success clears an earlier failure, because the file then holds a newer
                // state. A warning at the end thus means that the last attempt failed. Just
                // RunError is held back here; other exceptions leave the search.
                checkpointFailure.reset();
            } catch (const RunError& e) {
                checkpointFailure = e.what();
            }
        };
    // Gathers minima with their points for the store. It is filled only if a store was given,
    // since the state's own record already serves the result.
    RunMinima minima(minimaKept(settings.points));
    if (store)
        control.minimumFound = [&](const FoundMinimum& found, const UnitVectors& points) {
            minima.add(found, points);
        };
    // The GIL is released for the whole search, so whatever runs inside it, the callbacks
    // included, must take it back before touching Python. The state is the one read or made above,
    // and its record is used again below.
    const SearchResult searched = reported(ErrorKind::Value, [&] {
        const py::gil_scoped_release released;
        useThreads();
        LocalExchange exchange;
        return runSearch(settings, state, stops, exchange, control);
    });
    // Whatever ended the search, what it found is kept.
    std::optional<StoreCounts> storedCounts;
    // Not reached if runSearch() throws; an interrupted search returns normally and does come
    // here. This has to stay ahead of raiseIfFailed() and raiseIfInterrupted().
    if (store)
        storedCounts = reported(ErrorKind::OS, [&] {
            const py::gil_scoped_release released;
            Provenance found;
            found.program = "python";
            found.version = vorlanixVersion;
            found.source = searchProvenance(settings.walkers, searched.hops, resume.has_value(), false);
            // The store's field is signed. Seeds from 2^63 on appear negative, 2^64 - 1 as -1, and
            // converting back to unsigned gives the seed again.
            found.seed = static_cast<std::int64_t>(settings.seed);
            return addRunMinima(*store, settings.metric, minima, control.threads, found);
        });
    // An exception from here ends hop() before a result is built, and it goes ahead of one from a
    // signal handler.
    callback.raiseIfFailed();
    if (checkpointFailure) {
        const std::string message =
            "the result is returned, but not the search state: " + *checkpointFailure;
        // If warnings are errors for the caller, this throws, and the result that the message
        // speaks of is not returned.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0)
            throw py::error_already_set();
    }
    // From here on the GIL is held, as x needs.
    HopResult result;
    result.x = layout(searched.best.points);
    result.energy = searched.best.energy;
    result.bestHop = searched.bestFirstHop;
    result.bestWalker = searched.bestFirstWalker;
    result.hops = searched.hops;
    result.accepted = searched.accepted;
    result.iterations = searched.iterations;
    result.evaluations = searched.evaluations;
    result.restarts = searched.restarts;
    // Both conditions are needed. A search that reached its hop limit at the meeting where the
    // function asked to stop keeps "hop limit", and an interruption that the function did not ask
    // for keeps its own reason.
    result.stop = callback.stopped() && searched.stop == SearchStop::Interrupted
                      ? kCallbackStop
                      : std::string(stopReason(searched.stop));
    result.temperature = temperatureOf(settings);
    result.seconds = searched.seconds;
    result.metric = settings.metric.name();
    // Uses the best read at the start, not what the store holds now.
    result.reference = gapToBestKnown(settings.metric, settings.points, result.energy, stored);
    result.stored = storedCounts;
    // Taken from state, not from searched, and reduced to the four numbers of Minimum; the points
    // of these minima are not handed to Python.
    for (const RecordedMinimum& m : state.record.minima())
        result.minima.push_back({m.energy, m.firstHop, m.firstWalker, m.hits});
    // Comes last so that the exception carries a complete result, converted to a Python object of
    // its own. Without an interruption this does nothing and the result is returned as usual.
    poll.raiseIfInterrupted(py::cast(result));
    return result;
}

}  // namespace

// The classes are bound before hop(), so that its signature in Python shows their names.
void bindSearch(py::module_& m) {
    // No constructor is bound and the fields are read-only: Python gets these objects from a
    // search and cannot make or change them.
    py::class_<Minimum>(m, "Minimum", "A distinct minimum of a search.")
        .def_readonly("energy", &Minimum::energy)
        .def_readonly("first_hop", &Minimum::firstHop)
        .def_readonly("first_walker", &Minimum::firstWalker)
        .def_readonly("hits", &Minimum::hits)
        .def("__repr__", [](const Minimum& x) {
            char text[128];
            // The longest possible text has 125 characters and fits. 17 significant digits give
            // the energy back exactly; the casts match %lld on platforms where a 64-bit integer is
            // a plain long.
            std::snprintf(text, sizeof text, "Minimum(energy=%.17g, first_hop=%lld, first_walker=%d, hits=%lld)",
                          x.energy, static_cast<long long>(x.firstHop), x.firstWalker,
                          static_cast<long long>(x.hits));
            return std::string(text);
        });

    // pybind copies a class's docstring, so one built here serves.
    const std::string doc = R"(The result of hop().

Attributes
----------
x : ndarray
    The lowest minimum found, (N, 2) angle pairs when the start was given
    so, otherwise (N, 3) unit vectors.
energy : float
best_hop, best_walker : int
    The hop and walker that first found it.
hops, accepted : int
    Hops made over all walkers, and how many the Metropolis test accepted.
nit, nfev : int
    Iterations and evaluations of all relaxations.
restarts : int
    Walkers restarted from the best.
minima : list of Minimum
    The distinct minima found, lowest first (energy, first_hop,
    first_walker, hits).
stop : str
    "hop limit", "rounds without a lower minimum", "time limit", "target
    reached" (or "interrupted").
temperature : float
    The Metropolis temperature used (past 200 points, of the coldest of the
    walkers' four rungs, up to four times it).
seconds : float
stored : dict or None
    With a store: how many of the minima found it added, improved, knew
    and dropped (the keys "added", "improved", "known", "dropped").
)" + std::string(kGapToBestKnownDoc);
    // doc must stay alive up to this call, which is why it is a named string and not a pointer
    // into a temporary.
    py::class_<HopResult> result(m, "HopResult", doc.c_str());
    // The list behind minima is converted anew at each access, so appending to result.minima
    // changes a copy and not the result.
    result
        .def_readonly("x", &HopResult::x)
        .def_readonly("energy", &HopResult::energy)
        .def_readonly("best_hop", &HopResult::bestHop)
        .def_readonly("best_walker", &HopResult::bestWalker)
        .def_readonly("hops", &HopResult::hops)
        .def_readonly("accepted", &HopResult::accepted)
        .def_readonly("nit", &HopResult::iterations)
        .def_readonly("nfev", &HopResult::evaluations)
        .def_readonly("restarts", &HopResult::restarts)
        .def_readonly("minima", &HopResult::minima)
        .def_readonly("stop", &HopResult::stop)
        .def_readonly("temperature", &HopResult::temperature)
        .def_readonly("seconds", &HopResult::seconds)
        .def_readonly("metric", &HopResult::metric)
        .def_property_readonly("stored", [](const HopResult& r) -> py::object {
            // None says that no store was given. A store that gained nothing gives a dict instead,
            // with 0 under "added".
            if (!r.stored) return py::none();
            return py::dict(py::arg("added") = r.stored->added, py::arg("improved") = r.stored->improved,
                            py::arg("known") = r.stored->known, py::arg("dropped") = r.stored->dropped);
        })
        .def("__repr__", [](const HopResult& r) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "energy=%.17g, best_hop=%lld, hops=%lld, distinct minima=%zu, stop='%s')",
                          r.energy, static_cast<long long>(r.bestHop),
                          static_cast<long long>(r.hops), r.minima.size(), r.stop.c_str());
            // The length of x is its number of rows, hence N in both layouts. N and the metric's
            // name are joined as strings and take no room in the fixed buffer.
            return "HopResult(N=" + std::to_string(py::len(r.x)) + ", metric='" + r.metric + "', " + text;
        });
    // Adds the attributes for the gap to the best known, whose text was appended to the docstring
    // above; the two have to go together.
    bindGapToBestKnown(result, &HopResult::reference);

    // The library's defaults, so that hop() searches exactly as vorlanix-hop
    // does when neither is told otherwise.
    const SearchSettings defaults;
    // The arguments bind by position, so their order must be that of hop()'s parameters.
    // Exchanging two of one type, such as gtol and rtol, would still compile and would swap their
    // meaning. Defaults of None arrive as empty optionals, which is how hop() sees that an
    // argument was not given.
    m.def("hop", &hop, py::arg("points"), py::arg("metric"), py::kw_only(),
          py::arg("hops") = py::none(), py::arg("seconds") = py::none(),
          py::arg("target") = py::none(), py::arg("stall_rounds") = py::none(),
          py::arg("seed") = defaults.seed,
          py::arg("walkers") = defaults.walkers, py::arg("temperature") = py::none(),
          py::arg("replace_probability") = defaults.moves.replaceProbability,
          py::arg("replace_count") = defaults.moves.replaceCount,
          py::arg("target_acceptance") = defaults.targetAcceptance,
          py::arg("sync_interval") = defaults.syncInterval, py::arg("patience") = defaults.patience,
          py::arg("gtol") = defaults.relax.gradientTolerance,
          py::arg("rtol") = defaults.relax.relativeGradientTolerance,
          py::arg("maxiter") = defaults.relax.maxIterations, py::arg("checkpoint") = py::none(),
          py::arg("resume") = py::none(), py::arg("store") = py::none(),
          py::arg("callback") = py::none(),
          "The native search behind vorlanix.hop(), whose docstring documents it.");

    m.def(
        "uniform",
        [](py::ssize_t n, std::uint64_t seed) {
            // A new generator is made at each call, so equal n and seed repeat the same points
            // whatever was drawn before. countOf() refuses n < 1 before anything is allocated.
            return vectorArray(UniformSpherePoints(seed).draw(countOf(n)));
        },
        py::arg("n"), py::arg("seed") = 1,
        R"(Points uniform on the unit sphere: vorlanix-hop's default start.

Parameters
----------
n : int
    The number of points, n >= 1.
seed : int
    The seed of vorlanix-hop's --seed; one seed gives the same bits on
    every platform.

Returns
-------
ndarray, shape (n, 3)
    Unit vectors.

Raises
------
ValueError
    n < 1.)");

    // Takes no seed, as the points depend on n alone. The count passes through the same countOf()
    // as hop()'s, so both accept the same range.
    m.def(
        "fibonacci",
        [](py::ssize_t n) { return vectorArray(sphericalFibonacciPoints(countOf(n))); },
        py::arg("n"),
        R"(The spherical Fibonacci points: vorlanix-hop's --start fibonacci.

Point i sits at height 1 - (2i + 1)/n, turned by the golden angle from the
one before; evenly spread, a far better start than uniform random points
for large n.

Parameters
----------
n : int
    The number of points, n >= 1.

Returns
-------
ndarray, shape (n, 3)
    Unit vectors.

Raises
------
ValueError
    n < 1.

Examples
--------
>>> vorlanix.fibonacci(100).shape
(100, 3))");
}

}  // namespace vorlanix::python
