#include "python/support.h"

#include <omp.h>

#include <atomic>

#include "search/searchRules.h"
#include "store/bestKnown.h"

namespace vorlanix::python {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

GapToBestKnown gapToBestKnown(const PairMetric& metric, std::size_t points, double energy,
                              const std::optional<BestKnown>& stored) {
    const std::optional<BestKnown> best = referenceBest(publishedBest(metric, points), stored);
    if (!best) return {};
    const EnergyGap gap = gapTo(*best, energy);
    return {best->energy, std::string(sourceName(best->source)), gap.absolute, gap.relative};
}

PairMetric metricOf(const std::string& word) {
    return reported(ErrorKind::Value, [&] { return metricNamed(word, "metric"); });
}

const std::string& checkedPath(const std::string& path, const char* name) {
    if (path.find('\0') != std::string::npos)
        throw py::value_error(std::string(name) + " must not contain a NUL byte");
    return path;
}

int exactMetricOf(const std::string& word) {
    switch (metricOf(word).kind) {
        case PairMetric::Kind::L: return 0;
        case PairMetric::Kind::H: return 1;
        case PairMetric::Kind::G: return 2;
        case PairMetric::Kind::C:
        case PairMetric::Kind::Riesz: break;
    }
    throw py::value_error("the metric '" + word +
                          "' has no angle-pair engine (that one has L, H and G): give the points "
                          "as (N, 3) unit vectors, for example to_xyz(points)");
}

namespace {
// OpenMP's own choice, read once at import: the thread count of a Python
// thread that never set one is OpenMP's default, not what another thread set.
const int openMpDefault = omp_get_max_threads();
std::atomic<int> chosenThreads{0};
}  // namespace

void setThreads(int count) { chosenThreads.store(count); }

int threadSetting() { return chosenThreads.load(); }

int threadLimit() {
    const int chosen = chosenThreads.load();
    return chosen > 0 ? chosen : openMpDefault;
}

// omp_set_num_threads changes the calling thread's own setting, which each
// Python thread has apart; setting it at every call makes the module's choice
// hold on whichever thread calls.
void useThreads() { omp_set_num_threads(threadLimit()); }

}  // namespace vorlanix::python
