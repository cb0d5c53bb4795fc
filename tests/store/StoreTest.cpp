// The store of minima: its rule for telling minima apart, its refusals of
// files that are no store, two writers at once, an interruption in the
// middle of a write, and vorlanix-hop --db with vorlanix-db end to end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "common/runError.h"
#include "store/bestKnown.h"
#include "store/minimaStore.h"
#include "tests/support/programRun.h"

using namespace vorlanix;

namespace {

const PairMetric kCoulomb = *PairMetric::parse("C");

MinimumToStore minimumOf(std::size_t n, std::uint64_t seed, double energy) {
    MinimumToStore m;
    m.metric = kCoulomb;
    m.points = UniformSpherePoints(seed).draw(n);
    m.energy = energy;
    m.found.program = "test";
    return m;
}

void sql(const std::filesystem::path& file, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

ProgramRun hop(const std::vector<std::string>& arguments, const ScratchDirectory& directory) {
    return runProgram(VORLANIX_HOP_EXECUTABLE, arguments, directory.path());
}
ProgramRun db(const std::vector<std::string>& arguments, const ScratchDirectory& directory) {
    return runProgram(VORLANIX_DB_EXECUTABLE, arguments, directory.path());
}

// Every minimum of a store, with its points.
std::vector<StoredMinimum> everything(const std::filesystem::path& file) {
    MinimaStore store(file, MinimaStore::Access::ReadOnly);
    std::vector<StoredMinimum> all;
    for (const StoredMinimum& row : store.list("", 0)) all.push_back(*store.byId(row.id));
    return all;
}

bool samePoints(const UnitVectors& a, const UnitVectors& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// What a store must be after any ending: every row whole, its energy that of
// its points.
void expectWholeRows(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
    PairEngine engine(kCoulomb, 1);
    for (const StoredMinimum& m : everything(file)) {
        ASSERT_EQ(m.points.size(), m.pointCount);
        EXPECT_EQ(engine.energy(m.points), m.energy) << m.id;
    }
}

}  // namespace

TEST(Store, OneRowPerMinimumKeepingTheLowerEnergy) {
    const ScratchDirectory directory;
    MinimaStore store(directory / "s.db", MinimaStore::Access::ReadWrite);
    EXPECT_EQ(store.add(minimumOf(20, 1, 150.0)), AddOutcome::Added);
    // Within 1e-11 relative: the same minimum, the lower energy and its
    // points kept.
    EXPECT_EQ(store.add(minimumOf(20, 2, 150.0 + 1e-10)), AddOutcome::Known);
    EXPECT_EQ(store.add(minimumOf(20, 3, 150.0 - 1e-10)), AddOutcome::Improved);
    EXPECT_EQ(store.add(minimumOf(20, 4, 150.1)), AddOutcome::Added);
    // Another N and another kind are other minima; an unrelaxed import is
    // listed, but never the best.
    EXPECT_EQ(store.add(minimumOf(21, 5, 150.0)), AddOutcome::Added);
    MinimumToStore unrelaxed = minimumOf(20, 6, 149.0);
    unrelaxed.relaxed = false;
    EXPECT_EQ(store.add(unrelaxed), AddOutcome::Added);

    const auto best = store.best("C", 20);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->energy, 150.0 - 1e-10);
    EXPECT_TRUE(samePoints(best->points, UniformSpherePoints(3).draw(20)));
    EXPECT_EQ(best->hits, 3);
    EXPECT_EQ(store.list("C", 20).size(), 3u);
    EXPECT_FALSE(store.best("H", 20));
    ASSERT_EQ(store.summary().size(), 2u);
    EXPECT_EQ(store.summary()[0].minima, 2u);

    // The bound: the lowest minimaKept(N) stay.
    EXPECT_EQ(minimaKept(100), 1000u);
    EXPECT_EQ(minimaKept(10000), 69u);
    EXPECT_EQ(minimaKept(10000000), 1u);
}

TEST(Store, RefusesWhatIsNoStoreWithOneLine) {
    const ScratchDirectory directory;
    writeFile(directory / "text.db", "energy 1.5\n");
    sql(directory / "other.db", "CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    {
        MinimaStore made(directory / "newer.db", MinimaStore::Access::ReadWrite);
    }
    sql(directory / "newer.db", "PRAGMA user_version = 99;");
    {
        MinimaStore made(directory / "damaged.db", MinimaStore::Access::ReadWrite);
        for (int k = 0; k < 40; ++k) made.add(minimumOf(200, 10 + k, 18000.0 + k));
    }
    sql(directory / "damaged.db", "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
    {
        // Pages in the middle overwritten, as a failing disk or a stray
        // write would.
        std::fstream file(directory / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4096);
        const std::string junk(2 * 4096, '\x5a');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const struct {
        const char* file;
        const char* message;
    } rows[] = {
        {"text.db", "vorlanix-db: 'text.db' is not a store of minima (not an SQLite database)\n"},
        {"other.db", "vorlanix-db: 'other.db' is an SQLite database of another program, not a store of minima\n"},
        {"newer.db", "vorlanix-db: 'newer.db' is a store of version 99, newer than this program's 1; use a newer program\n"},
        {"missing.db", "vorlanix-db: cannot open the store 'missing.db'\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const ProgramRun run = db({"list", row.file}, directory);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err, row.message);
        EXPECT_EQ(run.out, "");
        // vorlanix-hop refuses it before any work, and leaves it as it was.
        if (std::string(row.file) == "missing.db") continue;
        const std::string before = readFile(directory / row.file);
        const ProgramRun search = hop({"12", "C", "--hops", "5", "--db", row.file}, directory);
        EXPECT_EQ(search.exitStatus, 2);
        EXPECT_NE(search.err.find(row.file), std::string::npos) << search.err;
        EXPECT_EQ(readFile(directory / row.file), before);
        EXPECT_FALSE(std::filesystem::exists(directory / "S2C-12.hop"));
    }
    const ProgramRun damaged = db({"list", "damaged.db"}, directory);
    EXPECT_EQ(damaged.exitStatus, 2);
    EXPECT_EQ(damaged.err.rfind("vorlanix-db: 'damaged.db' ", 0), 0u) << damaged.err;
    EXPECT_EQ(std::count(damaged.err.begin(), damaged.err.end(), '\n'), 1);
}

// Two searches on one store at once keep every minimum either found, each
// at the lower energy either reached, bit for bit what each wrote alone.
TEST(Store, TwoSearchesWritingAtOnceLoseNothing) {
    const ScratchDirectory directory;
    const auto search = [&](const std::string& seed, const std::string& store) {
        return std::vector<std::string>{"40", "C", "--hops", "30", "--seed", seed, "--threads", "2",
                                        "--walkers", "4", "--db", store, "--out", seed + store + ".hop"};
    };
    ASSERT_EQ(hop(search("1", "one.db"), directory).exitStatus, 0);
    ASSERT_EQ(hop(search("2", "two.db"), directory).exitStatus, 0);
    const StartedRun first = startProgram(VORLANIX_HOP_EXECUTABLE, search("1", "both.db"), directory.path());
    const StartedRun second = startProgram(VORLANIX_HOP_EXECUTABLE, search("2", "both.db"), directory.path());
    const ProgramRun a = waitForProgram(first), b = waitForProgram(second);
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    ASSERT_EQ(b.exitStatus, 0) << b.err;

    std::vector<StoredMinimum> alone = everything(directory / "one.db");
    for (StoredMinimum& m : everything(directory / "two.db")) alone.push_back(std::move(m));
    const std::vector<StoredMinimum> together = everything(directory / "both.db");
    for (const StoredMinimum& m : alone) {
        // The row of both.db for this minimum holds the lower of the two
        // energies found for it.
        const double margin = kSameMinimumTolerance * std::abs(m.energy);
        const auto row = std::find_if(together.begin(), together.end(), [&](const StoredMinimum& t) {
            return std::abs(t.energy - m.energy) <= margin;
        });
        ASSERT_NE(row, together.end()) << m.energy;
        EXPECT_LE(row->energy, m.energy);
        if (row->energy == m.energy) {
            EXPECT_TRUE(samePoints(row->points, m.points));
        }
    }
    expectWholeRows(directory / "both.db");

    // best and export give the lowest minimum's points to the bit.
    const ProgramRun exported = db({"export", "both.db", "best.txt", "--kind", "C", "--points", "40"}, directory);
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    const auto lowest = std::min_element(together.begin(), together.end(),
                                         [](const auto& p, const auto& q) { return p.energy < q.energy; });
    const std::vector<double> numbers = numbersIn(readFile(directory / "best.txt"));
    ASSERT_EQ(numbers.size(), 120u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(numbers[3 * i], lowest->points.x[i]);
        EXPECT_EQ(numbers[3 * i + 1], lowest->points.y[i]);
        EXPECT_EQ(numbers[3 * i + 2], lowest->points.z[i]);
    }
    const ProgramRun best = db({"best", "both.db", "--kind", "C", "--points", "40"}, directory);
    EXPECT_NE(best.out.find("id: " + std::to_string(lowest->id) + "\n"), std::string::npos) << best.out;
    EXPECT_NE(best.out.find("best known: 660.675278835 (published)\n"), std::string::npos) << best.out;
}

// A search stopped while it writes its minima (a second SIGINT ends it at
// once) leaves whole rows only, and the store takes the next search.
TEST(Store, AnInterruptedWriteLeavesWholeRows) {
    const ScratchDirectory directory;
    const std::vector<std::string> arguments = {"150", "C", "--hops", "100000", "--walkers", "8",
                                                "--threads", "2", "--db", "s.db"};
    const StartedRun run = startProgram(VORLANIX_HOP_EXECUTABLE, arguments, directory.path());
    // Caught, not the default action that would end it before any write.
    ASSERT_TRUE(waitUntilCaught({run.pid}, SIGINT));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(run.pid, SIGINT);
    // The writes of the minima take a while (a point group and a hull
    // each): the second signal comes while they go on, or after.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(run.pid, SIGINT);
    const ProgramRun ended = waitAtMost(run, std::chrono::seconds(60));
    EXPECT_NE(ended.exitStatus, 0);
    expectWholeRows(directory / "s.db");
    const ProgramRun again = hop({"150", "C", "--hops", "2", "--walkers", "2", "--db", "s.db"}, directory);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    expectWholeRows(directory / "s.db");
}

TEST(Store, ReportsTheGapAndStopsAtTheBestKnown) {
    const ScratchDirectory directory;
    // The published row, the refined one, and none beyond the table or for
    // other kinds.
    ASSERT_TRUE(publishedBest(kCoulomb, 100));
    EXPECT_EQ(publishedBest(kCoulomb, 100)->energy, 4448.350634331);
    EXPECT_EQ(publishedBest(kCoulomb, 11)->source, ReferenceSource::Refined);
    for (std::size_t n = 2; n <= 200; ++n) EXPECT_TRUE(publishedBest(kCoulomb, n)) << n;
    EXPECT_FALSE(publishedBest(kCoulomb, 201));
    EXPECT_FALSE(publishedBest(*PairMetric::parse("H"), 100));
    // The target takes the same minimum relaxed here, whose energy lies up
    // to about 1e-12 relative above the exact one: at 200 points more than
    // the table's rounding.
    for (std::size_t n : {100u, 200u}) {
        const BestKnown best = *publishedBest(kCoulomb, n);
        EXPECT_GE(targetOf(best), best.energy * (1 + 1e-12)) << n;
    }

    const ProgramRun run = hop({"100", "C", "--hops", "200", "--target", "best", "--db", "s.db"}, directory);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("stop: target reached\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("best known: 4448.350634331 (published)\n"), std::string::npos);
    const std::size_t gap = run.out.find("gap: ");
    ASSERT_NE(gap, std::string::npos);
    const double relative = std::stod(run.out.substr(run.out.find('(', gap) + 1));
    EXPECT_LT(std::abs(relative), 1e-12);

    // For H only a store knows a best: a relaxation from it reports it.
    ASSERT_EQ(hop({"30", "H", "--db", "s.db"}, directory).exitStatus, 0);
    const ProgramRun again = hop({"30", "H", "--db", "s.db", "--start", "db"}, directory);
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_NE(again.out.find(" (store)\ngap: "), std::string::npos) << again.out;
    const ProgramRun none = hop({"30", "G", "--hops", "2", "--target", "best"}, directory);
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_EQ(none.err.rfind("vorlanix-hop: --target best: no best-known energy of G for 30 points", 0), 0u)
        << none.err;
}
