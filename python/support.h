#pragma once

// What every binding shares: the library's errors as Python exceptions, the
// metric words, and the module's thread count.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "cartesian/pairMetric.h"
#include "common/runError.h"
#include "store/bestKnown.h"

namespace vorlanix::python {

namespace py = pybind11;

// The Python exception that a RunError becomes: its message unchanged, the
// text the command prints after "Vorlanix: ".
enum class ErrorKind { Value, OS };

[[noreturn]] void raise(PyObject* type, const std::string& message);

// Runs body; a RunError becomes the exception of `kind`, a MemoryShortage
// MemoryError. Must be called with the GIL held (the body may release it).
template <class Body>
decltype(auto) reported(ErrorKind kind, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (const MemoryShortage& e) {
        raise(PyExc_MemoryError, e.what());
    } catch (const RunError& e) {
        raise(kind == ErrorKind::OS ? PyExc_OSError : PyExc_ValueError, e.what());
    }
}

// "L", "H", "G", "C" or "s=<exponent>"; ValueError for any other word, with
// the commands' message ("metric must be L, H, G, C or s=<value> ...").
PairMetric metricOf(const std::string& word);

// A file name: ValueError for one with a NUL byte, which the system's calls
// would take as its end and so write or read another file.
const std::string& checkedPath(const std::string& path, const char* name = "path");
// The exact engine's code (0 L, 1 H, 2 G) of a metric; ValueError for C and
// Riesz exponents other than 2 and 4, which only the unit-vector engine has.
int exactMetricOf(const std::string& word);

// The threads of an evaluation: set_threads(n), or else what OpenMP's
// variables (OMP_NUM_THREADS) gave at import. threadLimit() is that number;
// useThreads() applies it to the calling thread before a parallel call.
void setThreads(int count);  // 0: back to the OpenMP default
int threadLimit();
int threadSetting();  // 0 when not set
void useThreads();

// A result's place beside the published best-known energy of its kind and
// N, as the commands' "best known" and "gap" lines report it; all None where
// the table has no value.
struct GapToBestKnown {
    std::optional<double> bestKnown;
    std::optional<std::string> source;  // "published", "refined" or "store"
    std::optional<double> gap, gapRelative;
};
// With `stored`, a store's best (a search given a store), the reference is
// the command's with --db: the store's where it lies below the table's.
GapToBestKnown gapToBestKnown(const PairMetric& metric, std::size_t points, double energy,
                              const std::optional<BestKnown>& stored = std::nullopt);

// Those fields' lines in a result class's list of attributes.
inline constexpr const char* kGapToBestKnownDoc = R"(best_known, best_known_source : float, str or None
    The published best-known energy for the metric and N
    (data/best-known-thomson.tsv: C for N = 2 to 200) and where it comes
    from ("published" or "refined"); None where there is none.
gap, gap_relative : float or None
    energy - best_known, and that over best_known, as the command's "gap"
    line reports them.)";

// The fields best_known, best_known_source, gap and gap_relative of a
// native result that holds a GapToBestKnown.
template <class Result>
void bindGapToBestKnown(py::class_<Result>& result, GapToBestKnown Result::*field) {
    result.def_property_readonly("best_known", [field](const Result& r) { return (r.*field).bestKnown; })
        .def_property_readonly("best_known_source", [field](const Result& r) { return (r.*field).source; })
        .def_property_readonly("gap", [field](const Result& r) { return (r.*field).gap; })
        .def_property_readonly("gap_relative", [field](const Result& r) { return (r.*field).gapRelative; });
}

}  // namespace vorlanix::python
