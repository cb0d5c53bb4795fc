#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"
#include "search/minimaRecord.h"

struct sqlite3;

namespace vorlanix {

// How a minimum came into the store.
struct Provenance {
    std::string program;  // "vorlanix-hop", "vorlanix-db import", "python"
    std::string version;  // the program's version
    std::string source;   // a search's settings ("seed 1, 16 walkers, 200 hops") or a file
    std::int64_t seed = 0;
    std::int64_t hop = -1;  // the hop and walker of the find; -1 when not a search's
    int walker = -1;
    std::string time;  // UTC, ISO 8601, set by the store when empty
};

// A minimum to add: relaxed unit vectors and their energy from the
// unit-vector engine, as the search reports it.
struct MinimumToStore {
    PairMetric metric;
    UnitVectors points;
    double energy = 0;
    double gradientNorm = 0;
    bool relaxed = true;  // false: an import kept as it was given
    Provenance found;
};

struct StoredMinimum {
    std::int64_t id = 0;
    std::string kind;  // PairMetric::name()
    std::size_t pointCount = 0;
    double energy = 0;
    double gradientNorm = 0;
    bool relaxed = true;
    std::int64_t hits = 1;  // how often it was found again
    std::string pointGroup;
    std::string defects;  // "5s: 12, 7s: 0, scars: 0", or "" below 4 points
    Provenance found;
    UnitVectors points;  // filled by best() and byId(), not by list()
};

// What add() did.
enum class AddOutcome {
    Added,     // a minimum the store did not hold
    Improved,  // held already, at a higher energy: the lower one kept
    Known,     // held already at this energy or lower: its count raised
    Dropped,   // above the lowest minimaKept(N) of its kind and N
};

// A store of distinct minima per energy kind and point count, in one SQLite
// file (docs/store.md). Minima are told apart as a search's record tells
// them: energies within 1e-11 relative are one minimum, which keeps the lower
// energy and its points. Every add is one transaction; several processes may
// add to one store at once.
class MinimaStore {
public:
    enum class Access { ReadOnly, ReadWrite };

    // Opens (creating it for ReadWrite where there is no file) or throws
    // RunError with one line: a file that is no SQLite database, an SQLite
    // database of another program, a store of a newer version, a damaged
    // store.
    MinimaStore(const std::string& path, Access access);
    ~MinimaStore();
    MinimaStore(const MinimaStore&) = delete;
    MinimaStore& operator=(const MinimaStore&) = delete;

    const std::string& path() const { return path_; }
    // "wal", or "delete" on a network file system (and where WAL is refused).
    std::string journalMode();

    AddOutcome add(const MinimumToStore& minimum);

    // Lowest first; kind "" for every kind, pointCount 0 for every N.
    std::vector<StoredMinimum> list(const std::string& kind, std::size_t pointCount,
                                    std::size_t limit = SIZE_MAX);
    // The lowest relaxed minimum of (kind, N), with its points.
    std::optional<StoredMinimum> best(const std::string& kind, std::size_t pointCount);
    std::optional<StoredMinimum> byId(std::int64_t id);

    struct Summary {
        std::string kind;
        std::size_t pointCount;
        std::size_t minima;
        double lowest;
    };
    std::vector<Summary> summary();

private:
    // The schema version; throws RunError for a file of another program or
    // of a newer version.
    std::int64_t checkIdentity();
    void prepare(Access access);

    std::string path_;
    sqlite3* db_ = nullptr;
};

// The schema version this program writes; older stores are migrated on
// opening for writing.
constexpr int kStoreVersion = 1;

// The most minima kept per (kind, N): the lowest 1000, and no more than
// 16 MiB of points (24 N bytes each), so that a store of every N up to a few
// thousand stays a few hundred MB (docs/store.md).
std::size_t minimaKept(std::size_t pointCount);

// The relative margin within which two energies are one minimum: the
// search's own.
constexpr double kSameMinimumTolerance = MinimaRecord::kDefaultTolerance;

// Point group and defect summary of a point set, as the store keeps them.
std::string pointGroupOf(const UnitVectors& points);
std::string defectSummaryOf(const UnitVectors& points);

}  // namespace vorlanix
