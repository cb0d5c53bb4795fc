// One basin-hopping search with every tuning knob of the library exposed, for
// bench/hopTuning.sh: the knobs vorlanix-hop keeps fixed (move mix, step
// target, meeting interval, patience) are the ones measured here.
//
//   searchTuning n=150 m=C w=8 t=0.1 rp=0.25 acc=0.5 hops=200 target=E seed=1
//
// Prints one line of name=value fields. t is the temperature as a multiple of
// the default's.
#include <omp.h>

#include <cstdio>
#include <string>

#include "search/basinHopping.h"

using namespace vorlanix;

int main(int argc, char** argv) {
    SearchSettings s;
    SearchStops stops;
    SearchControl control;
    control.threads = omp_get_max_threads();
    double scale = -1;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const std::size_t eq = a.find('=');
            if (eq == std::string::npos) throw std::invalid_argument(a);
            const std::string k = a.substr(0, eq), v = a.substr(eq + 1);
            if (k == "n") s.points = std::stoul(v);
            else if (k == "m") s.metric = PairMetric::parse(v).value();
            else if (k == "w") s.walkers = std::stoi(v);
            else if (k == "t") scale = std::stod(v);
            else if (k == "rp") s.moves.replaceProbability = std::stod(v);
            else if (k == "rc") s.moves.replaceCount = std::stoul(v);
            else if (k == "acc") s.targetAcceptance = std::stod(v);
            else if (k == "sync") s.syncInterval = std::stoi(v);
            else if (k == "patience") s.patience = std::stoi(v);
            else if (k == "seed") s.seed = std::stoull(v);
            else if (k == "hops") stops.hops = std::stoll(v);
            else if (k == "target") stops.target = std::stod(v);
            else if (k == "seconds") stops.seconds = std::stod(v);
            else if (k == "threads") control.threads = std::stoi(v);
            else throw std::invalid_argument(a);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "searchTuning: bad argument (%s)\n", e.what());
        return 2;
    }
    if (scale >= 0) s.temperature = scale * defaultTemperature(s.points, s.metric);
    SearchState state = newSearch(s, 0, s.walkers);
    LocalExchange exchange;
    const SearchResult r = runSearch(s, state, stops, exchange, control);
    std::printf(
        "n=%zu m=%s seed=%llu best=%.12f first_hop=%lld first_walker=%d hops=%lld "
        "acceptance=%.3f minima=%zu restarts=%lld evaluations=%lld seconds=%.2f stop=%s\n",
        s.points, s.metric.name().c_str(), static_cast<unsigned long long>(s.seed),
        r.best.energy, static_cast<long long>(r.bestFirstHop), r.bestFirstWalker,
        static_cast<long long>(r.hops), r.hops ? double(r.accepted) / r.hops : 0.0, r.distinct,
        static_cast<long long>(r.restarts), static_cast<long long>(r.evaluations), r.seconds,
        std::string(stopReason(r.stop)).c_str());
}
