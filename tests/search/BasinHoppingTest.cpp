// Basin hopping: the same search for every thread count and walker layout, a
// checkpoint that resumes to the same bits, the stops, and the record of
// minima on point counts whose minima are known.

#include <gtest/gtest.h>
#include <omp.h>

#include <cinttypes>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "common/runError.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "search/latticeStarts.h"
#include "search/searchRules.h"

namespace vorlanix {
namespace {

SearchSettings smallSearch(std::size_t points, const char* metric, int walkers) {
    SearchSettings s;
    s.points = points;
    s.metric = *PairMetric::parse(metric);
    s.seed = 7;
    s.walkers = walkers;
    // Meetings every three hops and a short patience, so that a few hops
    // exercise restarts from the best too.
    s.syncInterval = 3;
    s.patience = 1;
    // As the commands do: the first walkers from nearby lattices.
    seedStructuredStarts(s);
    return s;
}


struct SearchRun {
    SearchResult result;
    std::string finalState;
};

SearchRun search(const SearchSettings& settings, SearchState state, const SearchStops& stops,
           int threads = 1, std::size_t parallelBelow = kParallelWalkersBelow) {
    LocalExchange exchange;
    SearchControl control;
    control.threads = threads;
    control.parallelWalkersBelow = parallelBelow;
    SearchRun run;
    run.result = runSearch(settings, state, stops, exchange, control);
    run.finalState = checkpointText(settings, state);
    return run;
}

SearchStops hopLimit(std::int64_t hops) {
    SearchStops stops;
    stops.hops = hops;
    return stops;
}

TEST(BasinHopping, SameBitsForEveryThreadCountAndWalkerLayout) {
    const SearchSettings settings = smallSearch(24, "C", 5);
    const SearchRun reference = search(settings, newSearch(settings, 0, 5), hopLimit(7), 1);
    EXPECT_EQ(reference.result.hops, 5 * 7);
    const int all = omp_get_num_procs();
    struct Layout {
        int threads;
        std::size_t parallelBelow;  // 0: walkers one after another
    };
    for (const Layout layout : {Layout{1, kParallelWalkersBelow}, Layout{2, kParallelWalkersBelow},
                                Layout{all, kParallelWalkersBelow}, Layout{all, 0},
                                Layout{1, 0}}) {
        SCOPED_TRACE(testing::Message() << layout.threads << " threads, parallel below "
                                        << layout.parallelBelow);
        const SearchRun run = search(settings, newSearch(settings, 0, 5), hopLimit(7), layout.threads,
                               layout.parallelBelow);
        EXPECT_EQ(run.finalState, reference.finalState);
        EXPECT_EQ(run.result.best.energy, reference.result.best.energy);
    }
}

TEST(BasinHopping, DifferentSeedsDifferentSearches) {
    SearchSettings settings = smallSearch(24, "C", 2);
    const SearchRun a = search(settings, newSearch(settings, 0, 2), hopLimit(2));
    settings.seed = 8;
    const SearchRun b = search(settings, newSearch(settings, 0, 2), hopLimit(2));
    EXPECT_NE(a.result.best.points.x, b.result.best.points.x);
}

// A run interrupted after `calls` stop checks (mid-relaxation for most),
// resumed from the checkpoint it wrote, ends as the uninterrupted run, to the
// bit; so does a run resumed from its end with a higher hop limit.
TEST(BasinHopping, InterruptedAndResumedEqualsUninterrupted) {
    const SearchSettings settings = smallSearch(20, "L", 3);
    const SearchRun uninterrupted = search(settings, newSearch(settings, 0, 3), hopLimit(8), 2);
    int totalChecks = 0;
    {
        LocalExchange exchange;
        SearchControl control;
        control.interrupted = [&] { return ++totalChecks < 0; };
        SearchState state = newSearch(settings, 0, 3);
        runSearch(settings, state, hopLimit(8), exchange, control);
    }

    for (int calls : {1, 40, totalChecks / 3, totalChecks / 2, totalChecks - 2}) {
        SCOPED_TRACE(testing::Message() << "interrupted at stop check " << calls);
        int checks = 0;
        std::string saved;
        LocalExchange exchange;
        SearchControl control;
        control.threads = 2;
        control.interrupted = [&] {
#pragma omp atomic
            ++checks;
            int seen;
#pragma omp atomic read
            seen = checks;
            return seen >= calls;
        };
        control.checkpoint = [&](const SearchState& state) { saved = checkpointText(settings, state); };
        SearchState state = newSearch(settings, 0, 3);
        const SearchResult interrupted = runSearch(settings, state, hopLimit(8), exchange, control);
        ASSERT_EQ(interrupted.stop, SearchStop::Interrupted);
        // Near the end the last checks may come after every hop is done.
        EXPECT_LE(interrupted.hops, uninterrupted.result.hops);

        // Stopped before any start was relaxed, the search saves nothing and
        // is begun again.
        EXPECT_EQ(saved.empty(), interrupted.best.walker < 0);
        std::istringstream in(saved);
        const SearchRun resumed =
            search(settings, saved.empty() ? newSearch(settings, 0, 3) : readCheckpoint(in, settings, "saved"),
                   hopLimit(8), 3);
        EXPECT_EQ(resumed.result.stop, SearchStop::HopLimit);
        EXPECT_EQ(resumed.finalState, uninterrupted.finalState);
    }

    const SearchRun shorter = search(settings, newSearch(settings, 0, 3), hopLimit(5));
    std::istringstream in(shorter.finalState);
    const SearchRun extended = search(settings, readCheckpoint(in, settings, "saved"), hopLimit(8));
    EXPECT_EQ(extended.finalState, uninterrupted.finalState);
}

TEST(BasinHopping, EachStopEndsTheRun) {
    const SearchSettings settings = smallSearch(16, "C", 4);
    const SearchRun byHops = search(settings, newSearch(settings, 0, 4), hopLimit(4));
    EXPECT_EQ(byHops.result.stop, SearchStop::HopLimit);
    EXPECT_EQ(byHops.result.hops, 16);

    // N = 16 has two minima (92.9117 and 92.9204): a target between them
    // ends the run at the first meeting after the lower one is found.
    SearchStops target = hopLimit(1000);
    target.target = 92.915;
    const SearchRun byTarget = search(settings, newSearch(settings, 0, 4), target);
    EXPECT_EQ(byTarget.result.stop, SearchStop::TargetReached);
    EXPECT_LE(byTarget.result.best.energy, 92.915);
    EXPECT_LT(byTarget.result.hops, 4 * 1000);

    SearchStops time;
    time.seconds = 0;
    const SearchRun byTime = search(settings, newSearch(settings, 0, 4), time);
    EXPECT_EQ(byTime.result.stop, SearchStop::TimeLimit);
    EXPECT_EQ(byTime.result.hops, 0);
}

// Point counts whose minima are known: N = 5 has one (the triangular
// bipyramid), N = 16 the two that uniform starts reach and the one that the
// icosahedron with four points added relaxes to; every hop's minimum is
// counted once.
TEST(BasinHopping, RecordHoldsTheKnownMinima) {
    struct Case {
        std::size_t points;
        std::vector<double> minima;
    };
    for (const Case& c : {Case{5, {6.474691495}}, Case{16, {92.911655302, 92.920353962, 93.200305562}}}) {
        SCOPED_TRACE(c.points);
        const SearchSettings settings = smallSearch(c.points, "C", 4);
        SearchState state = newSearch(settings, 0, 4);
        const SearchRun run = search(settings, newSearch(settings, 0, 4), hopLimit(10));
        std::istringstream in(run.finalState);
        const SearchState final = readCheckpoint(in, settings, "final");
        const auto& minima = final.record.minima();
        ASSERT_EQ(minima.size(), c.minima.size());
        std::int64_t hits = 0;
        for (std::size_t k = 0; k < minima.size(); ++k) {
            EXPECT_NEAR(minima[k].energy, c.minima[k], 1e-8);
            hits += minima[k].hits;
        }
        EXPECT_EQ(hits, run.result.hops + 4);  // every hop and every start
        EXPECT_EQ(run.result.distinct, c.minima.size());
        EXPECT_NEAR(run.result.best.energy, c.minima.front(), 1e-8);
        // One value for one minimum: the best's is its record's.
        EXPECT_EQ(run.result.best.energy, minima.front().energy);
    }
}

// Rounds without a lower minimum end a search at a meeting; the status
// line's count of minima grows between the meetings.
TEST(BasinHopping, StopsAfterRoundsWithoutALowerMinimumAndCountsMinimaAsTheyCome) {
    SearchSettings settings = smallSearch(16, "C", 2);
    settings.syncInterval = 4;
    SearchStops stops;
    stops.stalledRounds = 3;
    LocalExchange exchange;
    SearchControl control;
    std::vector<SearchProgress> seen;
    control.progress = [&](const SearchProgress& p) { seen.push_back(p); };
    SearchState state = newSearch(settings, 0, 2);
    const SearchResult result = runSearch(settings, state, stops, exchange, control);
    EXPECT_EQ(result.stop, SearchStop::Stalled);
    const std::int64_t foundRound = std::max<std::int64_t>(1, (result.bestFirstHop + 3) / 4);
    EXPECT_EQ(result.hops, 2 * 4 * (foundRound + 3));
    EXPECT_EQ(roundsWithoutLowerMinimum(settings, state, result.hops / 2), 3);
    // Before the first meeting (8 hops) the count had grown past 0.
    const auto early = std::find_if(seen.begin(), seen.end(), [](const SearchProgress& p) {
        return p.hops > 0 && p.hops < 8 && p.distinct > 0;
    });
    EXPECT_NE(early, seen.end());
    EXPECT_EQ(seen.back().distinct, result.distinct);

    // Relaxations that never reach a minimum (no iterations allowed) find
    // none in any round: the search still ends.
    settings.relax.maxIterations = 0;
    SearchState none = newSearch(settings, 0, 2);
    const SearchResult unrelaxed = runSearch(settings, none, stops, exchange, SearchControl{});
    EXPECT_EQ(unrelaxed.stop, SearchStop::Stalled);
    EXPECT_EQ(unrelaxed.hops, 2 * 4 * 3);
    EXPECT_EQ(unrelaxed.distinct, 0u);
}

// Fewer walkers where the default ones would not fit, never none; the
// bytes are those that the search's own check asks for.
TEST(BasinHopping, WalkersThatFitTheMemory) {
    const std::size_t points = 1000000;
    SearchControl control;
    const unsigned long long one = searchMemoryBytes(points, 1, control);
    EXPECT_EQ(searchMemoryBytes(points, 16, control), one + 15 * 48ULL * points);
    EXPECT_EQ(walkersThatFit(points, 16, control, searchMemoryBytes(points, 16, control)), 16);
    EXPECT_EQ(walkersThatFit(points, 16, control, searchMemoryBytes(points, 7, control) + 1), 7);
    EXPECT_EQ(walkersThatFit(points, 16, control, 0), 1);
    SearchSettings settings;
    settings.points = points;
    EXPECT_NO_THROW(requireSearchMemory(settings, 1, control));
}

// Past 200 points the walkers take four rungs from the base temperature to
// four times it, in turn by index; below, and for directions, one.
TEST(BasinHopping, TemperatureRungsPast200Points) {
    struct Case {
        std::size_t points;
        bool antipodal;
        std::vector<double> factors;  // of walkers 0, 1, ...
    };
    const double r = std::cbrt(4.0);
    for (const Case& c : std::vector<Case>{{200, false, {1, 1, 1, 1, 1}},
                                           {201, false, {1, r, r * r, 4, 1, r}},
                                           {400, true, {1, 1, 1, 1, 1}}}) {
        SearchSettings settings = smallSearch(c.points, "C", 6);
        settings.antipodal = c.antipodal;
        EXPECT_EQ(temperatureRungs(settings), c.factors[1] == 1 ? 1 : 4) << c.points;
        for (std::size_t w = 0; w < c.factors.size(); ++w)
            EXPECT_NEAR(walkerTemperature(settings, 0.5, static_cast<int>(w)), 0.5 * c.factors[w],
                        1e-15)
                << c.points << " points, walker " << w;
    }
}

TEST(MinimaRecord, SameMinimumWithinTheToleranceFirstFindAndLowestEnergyKept) {
    MinimaRecord record(1e-10, 3);
    record.add({100.0, 5, 1});
    record.add({100.0 + 5e-9, 3, 2});  // the same minimum, found earlier
    record.add({100.0 - 5e-9, 9, 0});
    record.add({100.0 + 2e-8, 1, 0});  // distinct
    record.add({99.0, 2, 3});
    record.add({101.0, 4, 3});  // over capacity and highest: dropped
    record.add({98.0, 6, 1});   // over capacity: 100.00000002 goes
    ASSERT_EQ(record.distinct(), 3u);
    EXPECT_EQ(record.minima()[0].energy, 98.0);
    EXPECT_EQ(record.minima()[1].energy, 99.0);
    const RecordedMinimum& m = record.minima()[2];
    EXPECT_EQ(m.energy, 100.0 - 5e-9);
    EXPECT_EQ(m.hits, 3);
    EXPECT_EQ(m.firstHop, 3);
    EXPECT_EQ(m.firstWalker, 2);
}

TEST(SearchRandom, StreamsAreSeparateAndTheStateRoundTrips) {
    SearchRandom a(1, 0), b(1, 0), c(1, 1), d(2, 0);
    const double first = a.uniform();
    EXPECT_EQ(first, b.uniform());
    EXPECT_NE(first, c.uniform());
    EXPECT_NE(first, d.uniform());
    SearchRandom copy(9, 9);
    ASSERT_TRUE(copy.setState(a.state()));
    EXPECT_EQ(copy, a);
    EXPECT_FALSE(copy.setState("not a state"));
    for (int k = 0; k < 1000; ++k) {
        const double u = a.uniform();
        ASSERT_TRUE(u >= 0 && u < 1);
        ASSERT_LT(a.below(7), 7u);
        double x, y, z;
        a.pointOnSphere(x, y, z);
        ASSERT_NEAR(x * x + y * y + z * z, 1, 1e-15);
    }
}

TEST(Checkpoint, OtherSettingsOrABrokenFileAreErrors) {
    SearchSettings settings = smallSearch(8, "C", 2);
    const SearchRun run = search(settings, newSearch(settings, 0, 2), hopLimit(1));
    struct Case {
        std::string file;
        const char* message;
    };
    SearchSettings other = settings;
    other.seed = 8;
    {
        std::istringstream in(run.finalState);
        EXPECT_THROW(
            try { readCheckpoint(in, other, "c.txt"); } catch (const RunError& e) {
                EXPECT_STREQ(e.what(),
                             "c.txt: the checkpoint was written by a search with other settings");
                throw;
            },
            RunError);
    }
    const std::string truncated = run.finalState.substr(0, run.finalState.size() / 2);
    for (const Case& c : {Case{"", "c.txt: not a usable checkpoint (ends early)"},
                          Case{"something else\n", "c.txt: not a usable checkpoint (no checkpoint header)"},
                          Case{truncated, nullptr}}) {
        std::istringstream in(c.file);
        try {
            readCheckpoint(in, settings, "c.txt");
            ADD_FAILURE() << "no error for: " << c.file.substr(0, 40);
        } catch (const RunError& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
            EXPECT_TRUE(std::string(e.what()).starts_with("c.txt: not a usable checkpoint"));
        }
    }
}

// The checksum as the file format states it (FNV-1a, 64 bits, of every byte
// before the last line), written here again to re-seal edited files.
std::string resealed(const std::string& text) {
    const std::size_t at = text.rfind("\nchecksum ");
    const std::string body = text.substr(0, at + 1);
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : body) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char line[40];
    std::snprintf(line, sizeof line, "checksum %016" PRIx64 "\n", hash);
    return body + line;
}

std::string readError(const std::string& text, const SearchSettings& settings) {
    std::istringstream in(text);
    try {
        readCheckpoint(in, settings, "c.chk");
    } catch (const RunError& e) {
        return e.what();
    }
    return "accepted";
}

// Any damage of the bytes is refused by the checksum; a file edited and
// sealed again is refused by the check of its fields, each of which a
// search could not have written.
TEST(Checkpoint, DamagedOrEditedFilesAreRefused) {
    const SearchSettings settings = smallSearch(8, "C", 2);
    const std::string text = search(settings, newSearch(settings, 0, 2), hopLimit(4)).finalState;
    ASSERT_EQ(readError(text, settings), "accepted");
    ASSERT_EQ(resealed(text), text);

    int refused = 0, mutations = 0;
    for (std::size_t at = 0; at < text.size(); at += 7)
        for (const char change : {'\x01', '\x10'}) {
            std::string damaged = text;
            damaged[at] = static_cast<char>(damaged[at] ^ change);
            ++mutations;
            const std::string error = readError(damaged, settings);
            if (error.starts_with("c.chk: ")) ++refused;
            else ADD_FAILURE() << "byte " << at << ": " << error;
        }
    EXPECT_EQ(refused, mutations);

    // Each edit replaces the first field after `after` (up to the next space
    // or line end; a whole line where `after` ends a line) by `value`.
    struct Edit {
        const char* after;
        std::string value;
        const char* error;  // after "c.chk: not a usable checkpoint ("
    };
    std::string zeros;
    for (int k = 0; k < 313; ++k) zeros += (k ? " 0" : "0");
    const Edit edits[] = {
        {"\nrandom ", zeros, "bad generator state"},
        {"\npoints 8\n", "nan nan nan", "a point is not finite"},
        {"\npoints 8\n", "0x1p+0 0x1p+0 0x0p+0", "a point off the unit sphere"},
        {"\nbest ", "0x0p+0", "the energy of the best is not that of its points"},
        {"\ncurrent ", "0x1p+40", "the energy of a walker's minimum is not that of its points"},
        {" hops ", "9223372036854775807", "bad hop count"},
        {" accepted ", "5", "bad acceptance count"},
        {"\nstep ", "-0x1p-2", "bad step size"},
        {"\nstep ", "nan", "bad step size"},
        {"next-sync ", "4", "bad next synchronisation"},
        {" restarts ", "-1", "bad restart count"},
        {" started ", "0", "wrong number of points"},
        {"\npending 0\nwalker ", "0", "bad walker index"},  // walker 1 named 0
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.after);
        std::string edited = text;
        const std::size_t at = edited.find(edit.after);
        ASSERT_NE(at, std::string::npos);
        const std::size_t begin = at + std::strlen(edit.after);
        const bool wholeLine = edit.after[std::strlen(edit.after) - 1] == '\n';
        const std::size_t end = edited.find_first_of(wholeLine ? "\n" : " \n", begin);
        edited.replace(begin, end - begin, edit.value);
        ASSERT_NE(edited, text);
        EXPECT_EQ(readError(resealed(edited), settings),
                  std::string("c.chk: not a usable checkpoint (") + edit.error + ")");
    }
    // Cut short: no checksum at all.
    EXPECT_EQ(readError(text.substr(0, text.rfind("checksum ")), settings),
              "c.chk: not a usable checkpoint (no checksum: the file is incomplete)");

    // Checkpoints of earlier versions: 1 had no checksum, 2 did not name
    // the walkers' seeded starts, 3 did not hold those from earlier runs, 4
    // not the walkers' tallies of their moves.
    std::string older = text.substr(0, text.rfind("checksum "));
    older.replace(0, older.find('\n'), "vorlanix-hop checkpoint 1");
    EXPECT_EQ(readError(older, settings),
              "c.chk: a checkpoint of another version (1), which this program cannot check; start "
              "the search again");
    // Version 5 is this one where every walker has the base temperature.
    std::string five = text;
    five.replace(0, five.find('\n'), "vorlanix-hop checkpoint 5");
    EXPECT_EQ(readError(resealed(five), settings), "accepted");
    for (const char* version : {"2", "3", "4"}) {
        std::string earlier = text;
        earlier.replace(0, earlier.find('\n'), std::string("vorlanix-hop checkpoint ") + version);
        EXPECT_EQ(readError(earlier, settings),
                  std::string("c.chk: a checkpoint of another version (") + version +
                      "), which this program cannot check; start the search again");
    }
}

}  // namespace
}  // namespace vorlanix
