#include "search/checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomicFile.h"
#include "common/runError.h"

namespace vorlanix {

namespace {

constexpr const char* kMagic = "vorlanix-hop checkpoint 1";

// FNV-1a over the bits of a start configuration: a resume from another start
// would not be the same search.
std::uint64_t fingerprint(const UnitVectors& points) {
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&](const AlignedDoubles& values) {
        for (double v : values) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 64; b += 8) hash = (hash ^ ((bits >> b) & 0xff)) * 1099511628211ull;
        }
    };
    mix(points.x);
    mix(points.y);
    mix(points.z);
    return hash;
}

bool writePoints(std::FILE* out, const UnitVectors& points) {
    if (std::fprintf(out, "points %zu\n", points.size()) < 0) return false;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::fprintf(out, "%a %a %a\n", points.x[i], points.y[i], points.z[i]) < 0)
            return false;
    return true;
}

bool writeBest(std::FILE* out, const BestMinimum& best) {
    return std::fprintf(out, "best %a %" PRId64 " %d\n", best.energy, best.hop, best.walker) >= 0 &&
           writePoints(out, best.points);
}

// Reads the checkpoint word by word; any surprise is the file's fault.
class Reader {
public:
    Reader(std::istream& in, const std::string& fileName) : in_(in), fileName_(fileName) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw RunError(fileName_ + ": not a usable checkpoint (" + what + ")");
    }
    std::string line() {
        std::string text;
        if (!std::getline(in_, text)) fail("ends early");
        return text;
    }
    std::string word() {
        std::string text;
        if (!(in_ >> text)) fail("ends early");
        return text;
    }
    void expect(const char* keyword) {
        if (word() != keyword) fail(std::string("'") + keyword + "' expected");
    }
    double number() {
        const std::string text = word();
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size() || errno == ERANGE) fail("bad number '" + text + "'");
        return value;
    }
    std::int64_t integer() {
        const std::string text = word();
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() + text.size() || errno == ERANGE) fail("bad integer '" + text + "'");
        return value;
    }
    std::int64_t count(std::int64_t limit) {
        const std::int64_t n = integer();
        if (n < 0 || n > limit) fail("bad count");
        return n;
    }
    UnitVectors points(std::size_t expected) {
        expect("points");
        const std::size_t n = static_cast<std::size_t>(count(INT32_MAX));
        if (n != expected) fail("wrong number of points");
        UnitVectors u(n);
        for (std::size_t i = 0; i < n; ++i) {
            u.x[i] = number();
            u.y[i] = number();
            u.z[i] = number();
        }
        return u;
    }
    BestMinimum best(std::size_t expected) {
        expect("best");
        BestMinimum b;
        b.energy = number();
        b.hop = integer();
        b.walker = static_cast<int>(integer());
        b.points = points(b.walker < 0 ? 0 : expected);
        return b;
    }

private:
    std::istream& in_;
    const std::string& fileName_;
};

}  // namespace

std::string settingsLine(const SearchSettings& s) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "settings points %zu metric %s seed %" PRIu64
                  " walkers %d temperature %a replace %a %zu acceptance %a sync %d patience %d"
                  " gtol %a %a iterations %d start %016" PRIx64,
                  s.points, s.metric.name().c_str(), s.seed, s.walkers, temperatureOf(s),
                  s.moves.replaceProbability, s.moves.replaceCount, s.targetAcceptance,
                  s.syncInterval, s.patience, s.relax.gradientTolerance,
                  s.relax.relativeGradientTolerance, s.relax.maxIterations,
                  s.start.size() == 0 ? 0 : fingerprint(s.start));
    return text;
}

bool writeCheckpoint(std::FILE* out, const SearchSettings& settings, const SearchState& state) {
    bool ok = std::fprintf(out, "%s\n%s\n", kMagic, settingsLine(settings).c_str()) >= 0;
    ok = ok && std::fprintf(out, "next-sync %" PRId64 " restarts %" PRId64 "\n", state.nextSync,
                            state.restarts) >= 0;
    ok = ok && writeBest(out, state.best);
    ok = ok && std::fprintf(out, "record %a %zu %zu\n", state.record.tolerance(),
                            state.record.capacity(), state.record.distinct()) >= 0;
    for (const RecordedMinimum& m : state.record.minima())
        ok = ok && std::fprintf(out, "%a %" PRId64 " %d %" PRId64 "\n", m.energy, m.firstHop,
                                m.firstWalker, m.hits) >= 0;
    ok = ok && std::fprintf(out, "walkers %zu\n", state.walkers.size()) >= 0;
    for (const Walker& w : state.walkers) {
        const AdaptiveStepSize::State step = w.step.state();
        ok = ok && std::fprintf(out,
                                "walker %d started %d hops %" PRId64 " accepted %" PRId64
                                " iterations %" PRId64 " evaluations %" PRId64
                                " improved %" PRId64 "\n",
                                w.index, w.started ? 1 : 0, w.hops, w.accepted, w.iterations,
                                w.evaluations, w.lastImprovementHop) >= 0;
        ok = ok && std::fprintf(out, "random %s\n", w.random.state().c_str()) >= 0;
        ok = ok && std::fprintf(out, "step %a %d %d\n", step.step, step.trials, step.accepted) >= 0;
        ok = ok && std::fprintf(out, "current %a\n", w.currentEnergy) >= 0;
        ok = ok && writePoints(out, w.current);
        ok = ok && writeBest(out, w.best);
        ok = ok && std::fprintf(out, "pending %zu\n", w.pending.size()) >= 0;
        for (const FoundMinimum& f : w.pending)
            ok = ok && std::fprintf(out, "%a %" PRId64 " %d\n", f.energy, f.hop, f.walker) >= 0;
    }
    return ok && std::fprintf(out, "end\n") >= 0;
}

void writeCheckpointFile(const char* fileName, const SearchSettings& settings,
                         const SearchState& state) {
    writeFileAtomically(fileName,
                        [&](std::FILE* out) { return writeCheckpoint(out, settings, state); });
}

SearchState readCheckpoint(std::istream& in, const SearchSettings& settings,
                           const std::string& fileName) {
    Reader read(in, fileName);
    if (read.line() != kMagic) read.fail("no checkpoint header");
    if (read.line() != settingsLine(settings))
        throw RunError(fileName + ": the checkpoint was written by a search with other settings");

    SearchState state;
    read.expect("next-sync");
    state.nextSync = read.integer();
    read.expect("restarts");
    state.restarts = read.integer();
    const std::size_t n = settings.points;
    state.best = read.best(n);

    read.expect("record");
    const double tolerance = read.number();
    const std::size_t capacity = static_cast<std::size_t>(read.count(INT64_MAX));
    const std::int64_t recorded = read.count(static_cast<std::int64_t>(capacity));
    std::vector<RecordedMinimum> minima;
    for (std::int64_t k = 0; k < recorded; ++k) {
        RecordedMinimum m;
        m.energy = read.number();
        m.firstHop = read.integer();
        m.firstWalker = static_cast<int>(read.integer());
        m.hits = read.integer();
        minima.push_back(m);
    }
    state.record = MinimaRecord(tolerance, capacity);
    state.record.restore(std::move(minima));

    // Fresh walkers of the same indices give the step size's settings; the
    // file gives everything that changes.
    read.expect("walkers");
    const std::int64_t walkers = read.count(settings.walkers);
    for (std::int64_t k = 0; k < walkers; ++k) {
        read.expect("walker");
        const int index = static_cast<int>(read.integer());
        if (index < 0 || index >= settings.walkers) read.fail("bad walker index");
        Walker w = std::move(newSearch(settings, index, index + 1).walkers.front());
        read.expect("started");
        w.started = read.integer() != 0;
        read.expect("hops");
        w.hops = read.integer();
        read.expect("accepted");
        w.accepted = read.integer();
        read.expect("iterations");
        w.iterations = read.integer();
        read.expect("evaluations");
        w.evaluations = read.integer();
        read.expect("improved");
        w.lastImprovementHop = read.integer();
        read.expect("random");
        if (!w.random.setState(read.line())) read.fail("bad generator state");
        read.expect("step");
        AdaptiveStepSize::State step;
        step.step = read.number();
        step.trials = static_cast<int>(read.integer());
        step.accepted = static_cast<int>(read.integer());
        w.step.setState(step);
        read.expect("current");
        w.currentEnergy = read.number();
        w.current = read.points(w.started ? n : 0);
        w.best = read.best(n);
        read.expect("pending");
        const std::int64_t pending = read.count(INT32_MAX);
        for (std::int64_t p = 0; p < pending; ++p) {
            FoundMinimum f;
            f.energy = read.number();
            f.hop = read.integer();
            f.walker = static_cast<int>(read.integer());
            w.pending.push_back(f);
        }
        state.walkers.push_back(std::move(w));
    }
    read.expect("end");
    return state;
}

SearchState readCheckpointFile(const char* fileName, const SearchSettings& settings) {
    std::ifstream in(fileName);
    if (!in) throw RunError(std::string("cannot read '") + fileName + "': " + std::strerror(errno));
    // A directory opens, and reads as an empty stream.
    if (std::filesystem::is_directory(fileName))
        throw RunError(std::string("cannot read '") + fileName + "': " + std::strerror(EISDIR));
    return readCheckpoint(in, settings, fileName);
}

}  // namespace vorlanix
