#include "search/checkpoint.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomicFile.h"
#include "common/runError.h"
#include "search/latticeStarts.h"

namespace vorlanix {

namespace {

// Version 6 is version 5 written by searches whose walkers past 200 points
// take the rungs of a ladder of temperatures; a version-5 file of a search
// below that (one temperature in both) goes on as it would have. Version 5
// holds each walker's tallies of its moves, which weight its
// choice of the next; version 4 held the seeded starts that came from
// earlier runs' minima, which no setting can make again; version 3 named the seeded starts in its
// settings, which version 2 could not tell; both end in a checksum and are
// checked field by field on reading, as version 4; version 1 had neither.
constexpr const char* kMagicWithoutVersion = "vorlanix-hop checkpoint ";
constexpr const char* kMagic = "vorlanix-hop checkpoint 6";
constexpr const char* kOneTemperatureMagic = "vorlanix-hop checkpoint 5";
constexpr const char* kChecksumKeyword = "checksum";

// Bounds of what a search can reach, far beyond any run (2^50 hops is 35
// years at a million hops a second) and small enough that the sums over
// every walker (at most 4096) cannot overflow.
constexpr std::int64_t kMostHops = std::int64_t{1} << 50;
constexpr std::int64_t kMostIterations = std::int64_t{1} << 50;
// The relaxation keeps each point at unit length to a few rounding errors.
constexpr double kUnitLengthSlack = 1e-12;
// The energy of a best that has no configuration yet.
constexpr double kNoEnergy = std::numeric_limits<double>::infinity();

// FNV-1a, 64 bits: each byte is mixed in by a bijection of the hash, so a
// file that differs from the one written in a single byte always has
// another checksum.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// FNV-1a over the bits of a start configuration: a resume from another start
// would not be the same search.
std::uint64_t fingerprint(const UnitVectors& points) {
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&](const AlignedDoubles& values) {
        for (double v : values) {
            char bytes[sizeof v];
            std::memcpy(bytes, &v, sizeof v);
            hash = fnv1a(std::string_view(bytes, sizeof bytes), hash);
        }
    };
    mix(points.x);
    mix(points.y);
    mix(points.z);
    return hash;
}

[[noreturn]] void unusable(const std::string& fileName, const std::string& what) {
    throw RunError(fileName + ": not a usable checkpoint (" + what + ")");
}

// The last line is "checksum <16 hex digits>" of every byte before it.
void requireChecksum(const std::string& text, const std::string& fileName) {
    const std::string keyword = std::string("\n") + kChecksumKeyword + " ";
    const std::size_t at = text.rfind(keyword);
    if (at == std::string::npos) unusable(fileName, "no checksum: the file is incomplete");
    const std::string_view body(text.data(), at + 1);
    const std::string stored = text.substr(at + keyword.size());
    char expected[32];
    std::snprintf(expected, sizeof expected, "%016" PRIx64 "\n", fnv1a(body));
    if (stored != expected)
        unusable(fileName, "its checksum does not match: the file was damaged or changed");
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

    [[noreturn]] void fail(const std::string& what) const { unusable(fileName_, what); }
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
    double finite(const char* what) {
        const double value = number();
        if (!std::isfinite(value)) fail(std::string(what) + " is not finite");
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
    // An integer in [least, most].
    std::int64_t within(std::int64_t least, std::int64_t most, const char* what) {
        const std::int64_t n = integer();
        if (n < least || n > most) fail(std::string("bad ") + what);
        return n;
    }
    std::int64_t count(std::int64_t limit) { return within(0, limit, "count"); }
    UnitVectors points(std::size_t expected) {
        expect("points");
        const std::size_t n = static_cast<std::size_t>(count(INT32_MAX));
        if (n != expected) fail("wrong number of points");
        UnitVectors u(n);
        for (std::size_t i = 0; i < n; ++i) {
            u.x[i] = finite("a point");
            u.y[i] = finite("a point");
            u.z[i] = finite("a point");
            const double length2 = u.x[i] * u.x[i] + u.y[i] * u.y[i] + u.z[i] * u.z[i];
            if (!(std::abs(length2 - 1) <= kUnitLengthSlack)) fail("a point off the unit sphere");
        }
        return u;
    }
    BestMinimum best(std::size_t expected, int walkers, std::int64_t hops) {
        expect("best");
        BestMinimum b;
        b.energy = number();
        b.hop = within(-1, hops, "hop of a best");
        b.walker = static_cast<int>(within(-1, walkers - 1, "walker of a best"));
        // None yet, or one found by a walker of the search.
        const bool none = b.walker < 0;
        if (none != (b.hop < 0) || (none && b.energy != kNoEnergy) || (!none && !std::isfinite(b.energy)))
            fail("bad best");
        b.points = points(none ? 0 : expected);
        return b;
    }

private:
    std::istream& in_;
    const std::string& fileName_;
};

// What the stored points say rather than what the file says of them: an
// energy is recomputed as the search computed it, to the bit.
void requireStoredEnergy(Reader& read, const SearchSettings& settings, PairEngine* engine,
                         const UnitVectors& points, double energy, const char* what) {
    if (engine == nullptr || points.size() == 0) return;
    if (searchEnergy(settings, *engine, points) != energy)
        read.fail(std::string("the energy of ") + what + " is not that of its points");
}

// The generator must be able to draw: a state of all zeros (or none that
// the standard's algorithm can leave) gives only zeros, and a walker's draw
// on the sphere would then wait forever for a point inside the disc.
bool generatorDraws(SearchRandom random) {
    constexpr int kDraws = 624;
    for (int k = 0; k < kDraws; ++k)
        if (random.uniform() != 0) return true;
    return false;
}

}  // namespace

std::string settingsLine(const SearchSettings& s) {
    std::uint64_t seeded = 0;
    for (const UnitVectors& start : s.seededStarts) seeded = seeded * 1099511628211ull ^ fingerprint(start);
    char text[600];
    std::snprintf(text, sizeof text,
                  "settings points %zu metric %s seed %" PRIu64
                  " walkers %d temperature %a replace %a %zu acceptance %a sync %d patience %d"
                   " gtol %a %a iterations %d start %016" PRIx64 " antipodal %d seeded %zu %016" PRIx64,
                  s.points, s.metric.name().c_str(), s.seed, s.walkers, temperatureOf(s),
                  s.moves.replaceProbability, s.moves.replaceCount, s.targetAcceptance,
                  s.syncInterval, s.patience, s.relax.gradientTolerance,
                  s.relax.relativeGradientTolerance, s.relax.maxIterations,
                  s.start.size() == 0 ? 0 : fingerprint(s.start), s.antipodal ? 1 : 0,
                  s.seededStarts.size(), seeded);
    return text;
}

namespace {

bool writeBody(std::FILE* out, const SearchSettings& settings, const SearchState& state) {
    bool ok = std::fprintf(out, "%s\n%s\n", kMagic, settingsLine(settings).c_str()) >= 0;
    ok = ok && std::fprintf(out, "earlier-starts %zu\n", settings.earlierStartSizes.size()) >= 0;
    for (std::size_t k = 0; k < settings.earlierStartSizes.size(); ++k)
        ok = ok && std::fprintf(out, "start %zu\n", settings.earlierStartSizes[k]) >= 0 &&
             writePoints(out, settings.seededStarts[k]);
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
        ok = ok && std::fputs("moves", out) >= 0;
        for (const MoveTally& tally : w.moves)
            ok = ok && std::fprintf(out, " %" PRId64 " %" PRId64, tally.tries, tally.lower) >= 0;
        ok = ok && std::fputs("\n", out) >= 0;
        ok = ok && std::fprintf(out, "current %a\n", w.currentEnergy) >= 0;
        ok = ok && writePoints(out, w.current);
        ok = ok && writeBest(out, w.best);
        ok = ok && std::fprintf(out, "pending %zu\n", w.pending.size()) >= 0;
        for (const FoundMinimum& f : w.pending)
            ok = ok && std::fprintf(out, "%a %" PRId64 " %d\n", f.energy, f.hop, f.walker) >= 0;
    }
    return ok && std::fprintf(out, "end\n") >= 0;
}

}  // namespace

std::string checkpointText(const SearchSettings& settings, const SearchState& state) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) throw std::bad_alloc();
    const bool written = writeBody(out, settings, state);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    if (!written) throw std::bad_alloc();
    char checksum[64];
    std::snprintf(checksum, sizeof checksum, "%s %016" PRIx64 "\n", kChecksumKeyword,
                  fnv1a(text));
    return text + checksum;
}

bool writeCheckpoint(std::FILE* out, const SearchSettings& settings, const SearchState& state) {
    const std::string text = checkpointText(settings, state);
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}



void writeCheckpointFile(const char* fileName, const SearchSettings& settings,
                         const SearchState& state) {
    writeFileAtomically(fileName,
                        [&](std::FILE* out) { return writeCheckpoint(out, settings, state); });
}

namespace {

// The header: a file of another version is told as such rather than as
// damaged. Whether the file is of version 5 (the walkers at one
// temperature).
bool readHeader(Reader& read, const std::string& fileName) {
    const std::string header = read.line();
    if (header == kMagic) return false;
    if (header == kOneTemperatureMagic) return true;
    if (header.starts_with(kMagicWithoutVersion))
        throw RunError(fileName + ": a checkpoint of another version (" +
                       header.substr(std::strlen(kMagicWithoutVersion)) +
                       "), which this program cannot check; start the search again");
    read.fail("no checkpoint header");
}

std::vector<EarlierMinimum> readEarlierStarts(Reader& read, std::size_t points) {
    read.expect("earlier-starts");
    const std::int64_t count = read.count(INT32_MAX);
    std::vector<EarlierMinimum> starts;
    for (std::int64_t k = 0; k < count; ++k) {
        read.expect("start");
        const auto size = static_cast<std::size_t>(read.within(1, INT32_MAX, "size of a start"));
        starts.push_back({size, read.points(points)});
    }
    return starts;
}

std::string wholeText(std::istream& in) {
    std::ostringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

std::ifstream openCheckpoint(const char* fileName) {
    std::ifstream in(fileName);
    if (!in) throw RunError(std::string("cannot read '") + fileName + "': " + std::strerror(errno));
    // A directory opens, and reads as an empty stream.
    if (std::filesystem::is_directory(fileName))
        throw RunError(std::string("cannot read '") + fileName + "': " + std::strerror(EISDIR));
    return in;
}

}  // namespace

std::vector<EarlierMinimum> checkpointEarlierStarts(const char* fileName, std::size_t points) {
    std::ifstream in = openCheckpoint(fileName);
    const std::string text = wholeText(in);
    std::istringstream lines(text);
    Reader read(lines, fileName);
    readHeader(read, fileName);
    read.line();  // the settings, which the resume checks
    requireChecksum(text, fileName);
    return readEarlierStarts(read, points);
}

SearchState readCheckpoint(std::istream& in, const SearchSettings& settings,
                           const std::string& fileName, CheckpointSource source) {
    const std::string text = wholeText(in);
    std::istringstream lines(text);
    Reader read(lines, fileName);

    // The header, then the settings, then the checksum: a file of another
    // version or other settings is told as such rather than as damaged.
    if (readHeader(read, fileName) && temperatureRungs(settings) > 1)
        throw RunError(fileName + ": a checkpoint of version 5, whose searches past 200 points "
                                  "kept every walker at one temperature; start the search again");
    if (read.line() != settingsLine(settings))
        throw RunError(fileName + ": the checkpoint was written by a search with other settings");
    requireChecksum(text, fileName);
    const std::vector<EarlierMinimum> earlier = readEarlierStarts(read, settings.points);
    if (earlier.size() != settings.earlierStartSizes.size())
        read.fail("other starts from earlier runs than its settings name");
    for (std::size_t k = 0; k < earlier.size(); ++k)
        if (earlier[k].size != settings.earlierStartSizes[k] ||
            earlier[k].points.x != settings.seededStarts[k].x ||
            earlier[k].points.y != settings.seededStarts[k].y ||
            earlier[k].points.z != settings.seededStarts[k].z)
            read.fail("other starts from earlier runs than its settings name");

    SearchState state;
    read.expect("next-sync");
    state.nextSync = read.within(settings.syncInterval, kMostHops, "next synchronisation");
    if (state.nextSync % settings.syncInterval != 0) read.fail("bad next synchronisation");
    const std::int64_t hops = state.nextSync;  // no walker is past the next meeting
    read.expect("restarts");
    state.restarts = read.within(0, kMostHops, "restart count");
    const std::size_t n = settings.points;
    state.best = read.best(n, settings.walkers, hops);

    read.expect("record");
    const double tolerance = read.number();
    const std::size_t capacity = static_cast<std::size_t>(read.count(INT64_MAX));
    const MinimaRecord fresh;
    if (tolerance != fresh.tolerance() || capacity != fresh.capacity()) read.fail("bad record");
    const std::int64_t recorded = read.count(static_cast<std::int64_t>(capacity));
    std::vector<RecordedMinimum> minima;
    for (std::int64_t k = 0; k < recorded; ++k) {
        RecordedMinimum m;
        m.energy = read.finite("a recorded energy");
        m.firstHop = read.within(0, hops, "hop of a minimum");
        m.firstWalker = static_cast<int>(read.within(0, settings.walkers - 1, "walker of a minimum"));
        m.hits = read.within(1, kMostHops, "hit count");
        // Lowest first, one energy each.
        if (!minima.empty() && !(m.energy > minima.back().energy)) read.fail("record out of order");
        minima.push_back(m);
    }
    state.record = MinimaRecord(tolerance, capacity);
    state.record.restore(std::move(minima));

    // Fresh walkers of the same indices give the step size's settings; the
    // file gives everything that changes, each field checked against what
    // a search can reach.
    std::optional<PairEngine> recompute;
    if (source == CheckpointSource::File) recompute.emplace(settings.metric);
    PairEngine* const engine = recompute ? &*recompute : nullptr;
    requireStoredEnergy(read, settings, engine, state.best.points, state.best.energy, "the best");
    read.expect("walkers");
    const std::int64_t walkers = read.count(settings.walkers);
    int previous = -1;
    for (std::int64_t k = 0; k < walkers; ++k) {
        read.expect("walker");
        const int index = static_cast<int>(read.within(previous + 1, settings.walkers - 1, "walker index"));
        previous = index;
        Walker w = std::move(newSearch(settings, index, index + 1).walkers.front());
        read.expect("started");
        w.started = read.within(0, 1, "started flag") != 0;
        read.expect("hops");
        w.hops = read.within(0, hops, "hop count");
        read.expect("accepted");
        w.accepted = read.within(0, w.hops, "acceptance count");
        read.expect("iterations");
        w.iterations = read.within(0, kMostIterations, "iteration count");
        read.expect("evaluations");
        w.evaluations = read.within(0, kMostIterations, "evaluation count");
        read.expect("improved");
        w.lastImprovementHop = read.within(0, w.hops, "improvement hop");
        read.expect("random");
        if (!w.random.setState(read.line()) || !generatorDraws(w.random))
            read.fail("bad generator state");
        read.expect("step");
        AdaptiveStepSize::State step;
        step.step = read.number();
        step.trials = static_cast<int>(read.within(0, INT32_MAX, "step trials"));
        step.accepted = static_cast<int>(read.within(0, INT32_MAX, "step acceptances"));
        if (!w.step.canHold(step)) read.fail("bad step size");
        w.step.setState(step);
        read.expect("moves");
        std::int64_t tries = 0;
        for (MoveTally& tally : w.moves) {
            tally.tries = read.within(0, w.hops, "move count");
            tally.lower = read.within(0, tally.tries, "count of lower minima");
            tries += tally.tries;
        }
        // Every hop made one move.
        if (tries != w.hops) read.fail("move counts that do not add up to the hops");
        read.expect("current");
        w.currentEnergy = read.number();
        w.current = read.points(w.started ? n : 0);
        w.best = read.best(n, settings.walkers, hops);
        // A walker not yet started has done nothing; a started one holds a
        // current minimum no lower than its best.
        if (!w.started && (w.hops != 0 || w.accepted != 0 || w.iterations != 0 ||
                           w.evaluations != 0 || w.best.walker >= 0 || w.currentEnergy != 0))
            read.fail("a walker not started with a history");
        if (w.started && (w.best.walker < 0 || !std::isfinite(w.currentEnergy) ||
                          w.best.energy > w.currentEnergy))
            read.fail("bad walker minimum");
        requireStoredEnergy(read, settings, engine, w.current, w.currentEnergy, "a walker's minimum");
        requireStoredEnergy(read, settings, engine, w.best.points, w.best.energy, "a walker's best");
        read.expect("pending");
        const std::int64_t pending = read.count(w.hops + 1);
        for (std::int64_t p = 0; p < pending; ++p) {
            FoundMinimum f;
            f.energy = read.finite("a found energy");
            f.hop = read.within(0, w.hops, "hop of a found minimum");
            f.walker = static_cast<int>(read.within(index, index, "walker of a found minimum"));
            w.pending.push_back(f);
        }
        state.walkers.push_back(std::move(w));
    }
    read.expect("end");
    return state;
}

SearchState readCheckpointFile(const char* fileName, const SearchSettings& settings) {
    std::ifstream in = openCheckpoint(fileName);
    return readCheckpoint(in, settings, fileName);
}

}  // namespace vorlanix
