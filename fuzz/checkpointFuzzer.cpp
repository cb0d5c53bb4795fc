// Bytes as edits of a real checkpoint (each four bytes: an operation, an
// offset, a byte), read back twice:
//   - as edited: the checksum must refuse every change, so only the
//     checkpoint as written may be accepted, and it must resume to the
//     result of the search that was not interrupted;
//   - edited and sealed again with a correct checksum: the field checks
//     must refuse what no search writes, and whatever they accept must
//     resume to a sound result (finite energies that are those of their
//     points, counts that add up), without a hang.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "cartesian/pairEngine.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "fuzz/fuzzSupport.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"

namespace {

using namespace vorlanix;

constexpr std::int64_t kHopsBefore = 2, kHopsAfter = 4;

SearchSettings fuzzedSearch() {
    SearchSettings s;
    s.points = 6;
    s.metric = *PairMetric::parse("C");
    s.seed = 5;
    s.walkers = 2;
    s.syncInterval = 3;
    s.patience = 1;
    s.relax.maxIterations = 200;
    return s;
}

SearchResult resumed(const SearchSettings& settings, SearchState& state, std::int64_t hops) {
    LocalExchange exchange;
    SearchControl control;
    SearchStops stops;
    stops.hops = hops;
    return runSearch(settings, state, stops, exchange, control);
}

struct Reference {
    SearchSettings settings = fuzzedSearch();
    std::string checkpoint;  // after kHopsBefore hops
    std::string finalState;  // after kHopsAfter hops, uninterrupted
};

const Reference& reference() {
    static const Reference made = [] {
        Reference r;
        SearchState state = newSearch(r.settings, 0, r.settings.walkers);
        resumed(r.settings, state, kHopsBefore);
        r.checkpoint = checkpointText(r.settings, state);
        resumed(r.settings, state, kHopsAfter);
        r.finalState = checkpointText(r.settings, state);
        return r;
    }();
    return made;
}

std::string edited(const std::string& text, const std::uint8_t* data, std::size_t size) {
    std::string out = text;
    for (std::size_t k = 0; k + 4 <= size; k += 4) {
        const std::size_t at = (std::size_t{data[k + 1]} << 8 | data[k + 2]) % (out.size() + 1);
        const char byte = static_cast<char>(data[k + 3]);
        switch (data[k] % 3) {
            case 0: if (at < out.size()) out[at] = byte; break;
            case 1: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
            case 2: if (at < out.size()) out.erase(at, 1); break;
        }
    }
    return out;
}

// The checksum line as the format defines it, over every byte before it.
std::string sealed(const std::string& text) {
    const std::size_t at = text.rfind("\nchecksum ");
    const std::string body = at == std::string::npos ? text : text.substr(0, at + 1);
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : body) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char line[40];
    std::snprintf(line, sizeof line, "checksum %016" PRIx64 "\n", hash);
    return body + line;
}

std::optional<SearchState> read(const std::string& text, const SearchSettings& settings) {
    std::istringstream in(text);
    try {
        return readCheckpoint(in, settings, "fuzzed.chk");
    } catch (const RunError& e) {
        checkOneLine(errorLine("vorlanix-hop", e.what()));
        return std::nullopt;
    }
}

void checkSound(const SearchSettings& settings, const SearchState& state, const SearchResult& result) {
    PairEngine engine(settings.metric, 1);
    if (!std::isfinite(result.best.energy)) finding("a resumed search reports an infinite energy");
    if (searchEnergy(settings, engine, result.best.points) != result.best.energy)
        finding("a resumed search reports an energy that is not its points'");
    if (result.hops < 0 || result.accepted < 0 || result.accepted > result.hops ||
        result.iterations < 0 || result.evaluations < 0 || result.restarts < 0)
        finding("a resumed search reports counts that do not add up");
    const auto& minima = state.record.minima();
    for (std::size_t k = 0; k < minima.size(); ++k)
        if (!std::isfinite(minima[k].energy) || minima[k].hits < 1 ||
            (k > 0 && !(minima[k].energy > minima[k - 1].energy)))
            finding("a resumed search keeps a record that is not one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Reference& r = reference();
    const std::string text = edited(r.checkpoint, data, size);

    if (std::optional<SearchState> state = read(text, r.settings)) {
        if (text != r.checkpoint) finding("a changed checkpoint was accepted");
        resumed(r.settings, *state, kHopsAfter);
        if (checkpointText(r.settings, *state) != r.finalState)
            finding("the checkpoint as written resumes to another result");
    }

    if (std::optional<SearchState> state = read(sealed(text), r.settings)) {
        std::int64_t most = 0;
        for (const Walker& w : state->walkers) most = std::max(most, w.hops);
        const SearchResult result = resumed(r.settings, *state, most + 1);
        checkSound(r.settings, *state, result);
    }
    return 0;
}
