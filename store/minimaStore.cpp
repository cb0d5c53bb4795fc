/*
 * Keeps minima as rows of one SQLite table that several processes can read and write at once.
 * Opening checks that the file is a store, picks a journal mode and brings the schema up to date
 * under the write lock. After that the methods each run their own Statement, and a failing one
 * ends in fail(), which throws a RunError naming the file. add() does its matching and its writing
 * in one WriteTransaction, while list(), best() and byId() build their results through rowOf().
 * The column order in kColumns ties those queries to rowOf(), so the two must change together.
 */
#include "store/minimaStore.h"

#include <sqlite3.h>
#include <sys/vfs.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "common/errorLine.h"
#include "inspect/inspection.h"
#include "inspect/pointGroup.h"
#include "common/runError.h"

namespace vorlanix {

namespace {

// "VRLX" in PRAGMA application_id: tells a store from other SQLite files.
constexpr std::int32_t kApplicationId = 0x56524c58;
// A writer waits this long for another to finish; a transaction holds the
// lock for one minimum, milliseconds.
constexpr int kBusyTimeoutMilliseconds = 60000;

// Version 1: the first schema. A later version adds its step to migrations.
const char* const kSchemaVersion1 = R"sql(
CREATE TABLE minima (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  point_count INTEGER NOT NULL CHECK (point_count > 0),
  energy REAL NOT NULL,
  gradient_norm REAL NOT NULL,
  relaxed INTEGER NOT NULL CHECK (relaxed IN (0, 1)),
  hits INTEGER NOT NULL DEFAULT 1,
  point_group TEXT NOT NULL,
  defects TEXT NOT NULL,
  program TEXT NOT NULL,
  version TEXT NOT NULL,
  source TEXT NOT NULL,
  seed INTEGER NOT NULL,
  hop INTEGER NOT NULL,
  walker INTEGER NOT NULL,
  found_at TEXT NOT NULL,
  -- x, y, z of each point in turn, IEEE doubles, little-endian.
  points BLOB NOT NULL CHECK (length(points) = 24 * point_count)
);
CREATE INDEX minima_by_energy ON minima (kind, point_count, relaxed, energy);
)sql";

// prepare() indexes this list up to kStoreVersion - 1 without a bounds check, so a new step and a
// higher kStoreVersion must come together. Steps run in order, each on the schema the one before
// it left.
const std::vector<const char*>& migrations() {
    // migrations()[v] takes a store of version v to v + 1.
    static const std::vector<const char*> steps = {kSchemaVersion1};
    return steps;
}

// File systems whose locking SQLite's WAL mode (shared memory beside the
// file) cannot rely on: NFS, SMB/CIFS, AFS, Ceph, Lustre, GPFS, 9p, FUSE
// (sshfs and others).
bool onNetworkFileSystem(const std::string& path) {
    std::string directory = path;
    const auto slash = directory.rfind('/');
    // SQLite keeps its side files next to the database, so the directory decides: "runs/a.db"
    // gives "runs/", "/a.db" gives "/", and a bare "a.db" gives ".".
    directory = slash == std::string::npos ? "." : directory.substr(0, slash + 1);
    struct statfs info;
    // A directory that cannot be queried counts as local, which leads prepare() to ask for WAL.
    if (statfs(directory.c_str(), &info) != 0) return false;
    // The type of f_type differs between architectures; the cast gives the switch one unsigned
    // type to compare with the constants.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969:      // NFS
        case 0x517b:      // SMB
        case 0xff534d42:  // CIFS
        case 0xfe534d42:  // SMB2
        case 0x5346414f:  // AFS
        case 0x00c36400:  // Ceph
        case 0x0bd00bd0:  // Lustre
        case 0x47504653:  // GPFS
        case 0x01021997:  // 9p
        case 0x65735546:  // FUSE
            return true;
        default: return false;
    }
}

// One prepared statement, finalized with its scope. Parameters count from 1 and columns from 0, as
// in SQLite. A failing bind or step throws through check(), so callers chain binds without testing
// them. The path is held by reference and must outlive the statement.
class Statement {
public:
    Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
        // A failed prepare leaves the handle null, so nothing leaks when check() throws and the
        // destructor does not run.
        check(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    // With overloads for double and std::int64_t only, a plain int or bool argument is ambiguous,
    // which is why callers write std::int64_t{...} around such values.
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may
        // change or go before the statement runs.
        check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindBlob(int index, const std::vector<unsigned char>& value) {
        check(sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }

    // True while there is a row.
    bool step() {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status == SQLITE_DONE) return false;
        // What is left here is an error, so check() throws; the return after it only satisfies the
        // compiler.
        check(status);
        return false;
    }
    // For statements that return nothing of interest: stepping to the end is what carries out an
    // INSERT, UPDATE or DELETE.
    void run() {
        while (step()) {
        }
    }

    double real(int column) const { return sqlite3_column_double(statement_, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string text(int column) const {
        const auto* t = sqlite3_column_text(statement_, column);
        // NULL becomes an empty string, since building a std::string from a null pointer is
        // undefined.
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }
    std::vector<unsigned char> blob(int column) const {
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
        // Copied because SQLite's pointer holds only until the next step or the finalize. An empty
        // blob may come as a null pointer with length 0, which gives an empty vector.
        return std::vector<unsigned char>(data, data + sqlite3_column_bytes(statement_, column));
    }

    void check(int status) const;

private:
    sqlite3* db_;
    const std::string& path_;
    sqlite3_stmt* statement_ = nullptr;
};

// SQLite answers SQLITE_BUSY at once, without its busy handler, where
// waiting could deadlock: a change of journal mode, or a read of a new file
// that another process is turning into a store. Opening a store tries its
// steps again on it, up to the same time as the busy handler waits.
class StoreBusy : public RunError {
public:
    using RunError::RunError;
};

// Turns an SQLite status into an exception with one line for the user. Locking gets its own type,
// StoreBusy, so that the constructor can retry it and let the other errors through.
[[noreturn]] void fail(sqlite3* db, const std::string& path, int status) {
    // The low byte is the primary code; extended codes add detail above it. SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xff is 5, SQLITE_BUSY, so the variants of an error share one branch.
    const int primary = status & 0xff;
    const std::string name = quotedName(path);
    if (primary == SQLITE_NOTADB) throw RunError(name + " is not a store of minima (not an SQLite database)");
    if (primary == SQLITE_CORRUPT)
        throw RunError(name + " is damaged (" + std::string(sqlite3_errmsg(db)) +
                       "); its minima cannot be trusted");
    if (primary == SQLITE_BUSY)
        throw StoreBusy(name + " stayed locked by another process for " +
                       std::to_string(kBusyTimeoutMilliseconds / 1000) + " s");
    if (primary == SQLITE_READONLY) throw RunError(name + " cannot be written (read-only)");
    if (primary == SQLITE_FULL) throw RunError("no space left for " + name);
    if (primary == SQLITE_CANTOPEN) throw RunError("cannot open " + name);
    // sqlite3_errmsg describes the latest failed call on the connection, so no other call on it
    // may come between the failure and this line.
    throw RunError(name + ": " + std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(status)));
}

// ROW and DONE are how a step reports success, so they pass along with OK.
void Statement::check(int status) const {
    if (status != SQLITE_OK && status != SQLITE_ROW && status != SQLITE_DONE) fail(db_, path_, status);
}

// Runs SQL that needs no parameters, possibly several statements, as the schema does. Rows it
// returns are discarded.
void execute(sqlite3* db, const std::string& path, const char* sql) {
    char* message = nullptr;
    const int status = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The message is freed unread because fail() asks the connection for the same text; it must be
    // freed on failure too, before fail() throws.
    sqlite3_free(message);
    if (status != SQLITE_OK) fail(db, path, status);
}

std::int64_t pragmaInteger(sqlite3* db, const std::string& path, const char* sql) {
    Statement s(db, path, sql);
    // Without a row the answer is 0, the same value an unset application_id or user_version has.
    return s.step() ? s.integer(0) : 0;
}

// A write transaction, rolled back unless committed. IMMEDIATE takes the
// write lock at once, so that two writers never deadlock on upgrading it.
class WriteTransaction {
public:
    WriteTransaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {
        // If this throws, the destructor does not run, which is right: no transaction was begun.
        execute(db, path, "BEGIN IMMEDIATE");
    }
    ~WriteTransaction() {
        // Called directly rather than through execute(), which could throw out of a destructor
        // while another exception is already under way.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        execute(db_, path_, "COMMIT");
        // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
        done_ = true;
    }

private:
    sqlite3* db_;
    const std::string& path_;
    bool done_ = false;
};

// Packs each point as three 8-byte doubles, 24 bytes in all: point 2 takes bytes 48 to 71. The
// schema's CHECK on the blob's length depends on this layout, and pointsOf() reverses it.
std::vector<unsigned char> pointBytes(const UnitVectors& points) {
    // Doubles are copied in native order, so a big-endian build stops here instead of writing
    // files other machines would misread.
    static_assert(std::endian::native == std::endian::little, "the store holds little-endian doubles");
    std::vector<unsigned char> bytes(24 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double xyz[3] = {points.x[i], points.y[i], points.z[i]};
        std::memcpy(bytes.data() + 24 * i, xyz, 24);
    }
    return bytes;
}

UnitVectors pointsOf(const std::vector<unsigned char>& bytes) {
    // The division leaves no remainder for blobs from the table, whose CHECK demands 24 bytes per
    // point.
    UnitVectors points(bytes.size() / 24);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double xyz[3];
        std::memcpy(xyz, bytes.data() + 24 * i, 24);
        points.x[i] = xyz[0], points.y[i] = xyz[1], points.z[i] = xyz[2];
    }
    return points;
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // Twenty characters for a four-digit year, within the buffer. The fixed width in UTC makes the
    // texts sort by time.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Sixteen columns, numbered 0 to 15 in rowOf(). Queries that also need the points append them,
// which makes them column 16.
constexpr const char* kColumns =
    "id, kind, point_count, energy, gradient_norm, relaxed, hits, point_group, defects, program, "
    "version, source, seed, hop, walker, found_at";

// Reads the current row of a query that selects kColumns first. The points stay empty; best() and
// byId() fill them in.
StoredMinimum rowOf(const Statement& s) {
    StoredMinimum m;
    m.id = s.integer(0);
    m.kind = s.text(1);
    m.pointCount = static_cast<std::size_t>(s.integer(2));
    m.energy = s.real(3);
    m.gradientNorm = s.real(4);
    m.relaxed = s.integer(5) != 0;
    m.hits = s.integer(6);
    m.pointGroup = s.text(7);
    m.defects = s.text(8);
    m.found.program = s.text(9);
    m.found.version = s.text(10);
    m.found.source = s.text(11);
    m.found.seed = s.integer(12);
    m.found.hop = s.integer(13);
    m.found.walker = static_cast<int>(s.integer(14));
    m.found.time = s.text(15);
    return m;
}

// The first bytes of every SQLite file.
bool looksLikeSqlite(const std::string& path) {
    // A missing file reads as empty and passes too; the open that follows then creates it or
    // fails, depending on the access.
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    if (in.gcount() == 0) return true;  // empty: SQLite makes it a database
    // The compared 16 bytes are the 15 characters and the literal's terminating zero, which
    // belongs to the header. A file of 1 to 15 bytes fails on its length.
    return in.gcount() == 16 && std::memcmp(header, "SQLite format 3", 16) == 0;
}

}  // namespace

std::size_t minimaKept(std::size_t pointCount) {
    constexpr std::size_t kMost = 1000, kBytes = std::size_t{16} << 20;
    // 16 MiB is 16777216 bytes. For N = 200 that would hold 3495 minima, so the limit of 1000
    // applies; for N = 1000 it holds 699. The clamp's lower end keeps at least one where a single
    // minimum is larger than 16 MiB, and the inner max avoids dividing by zero for N = 0.
    return std::clamp<std::size_t>(kBytes / (24 * std::max<std::size_t>(pointCount, 1)), 1, kMost);
}

std::string pointGroupOf(const UnitVectors& points) { return findPointGroup(points).symbol; }

std::string defectSummaryOf(const UnitVectors& points) {
    InspectOptions options;
    // Only the cells are needed for the summary, so the other measurements are switched off; add()
    // computes the point group separately.
    options.energies = false;
    options.pointGroup = false;
    options.shortestPairs = 0;
    const Inspection inspection = inspect(points, options);
    if (!inspection.cells) return "";
    const CellMeasures& c = *inspection.cells;
    return "5s: " + std::to_string(c.pointsWithNeighbours(5)) +
           ", 7s: " + std::to_string(c.pointsWithNeighbours(7)) +
           ", scars: " + std::to_string(c.scars.size());
}

MinimaStore::MinimaStore(const std::string& path, Access access) : path_(path) {
    if (!looksLikeSqlite(path))
        throw RunError(quotedName(path) + " is not a store of minima (not an SQLite database)");
    const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY
                                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // NOMUTEX leaves out SQLite's locking of the connection, so a MinimaStore must not be used by
    // two threads at the same time. Separate stores on one file are fine.
    const int status = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (status != SQLITE_OK) {
        // The message is built before the close, because its text belongs to the connection.
        // SQLite usually hands back a handle even when opening fails, and it has to be closed.
        const std::string message = (status & 0xff) == SQLITE_CANTOPEN
                                        ? "cannot open the store " + quotedName(path)
                                        : quotedName(path) + ": " + sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw RunError(message);
    }
    // A constructor that throws never reaches the destructor, so the connection has to be closed
    // here on every error.
    try {
        sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
        sqlite3_extended_result_codes(db_, 1);
        // A steady clock keeps the limit right when the system time is changed. The deadline is
        // tested only after a failed try, so prepare() runs at least once.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
        for (;;) {
            try {
                prepare(access);
                break;
            } catch (const StoreBusy&) {
                // Autocommit is off while a transaction is open. The failed try may have left its
                // BEGIN open, and the next try's BEGIN would then fail as nested.
                if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                if (std::chrono::steady_clock::now() >= deadline) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// The file's identity, its journal and, for a new or older store, its
// schema; each step may meet another process doing the same.
void MinimaStore::prepare(Access access) {
    // The file's identity read in one snapshot: another process may be
    // making the schema of a new store at this moment.
    execute(db_, path_, "BEGIN");
    // 0 for a new or empty file. If this throws, the open transaction ends in the constructor, by
    // its rollback or by the close.
    const std::int64_t version = checkIdentity();
    execute(db_, path_, "COMMIT");
    // A reader cannot create the schema, so it needs one already there, and it takes the journal
    // mode as it finds it.
    if (access == Access::ReadOnly) {
        if (version < kStoreVersion)
            throw RunError(quotedName(path_) + " is no store of minima yet (empty)");
        return;
    }
    // WAL lets readers go on while one writes; where its shared memory
    // cannot be trusted, the rollback journal with its file locks.
    const char* mode = onNetworkFileSystem(path_) ? "PRAGMA journal_mode=DELETE"
                                                  : "PRAGMA journal_mode=WAL";
    execute(db_, path_, mode);
    // Belongs to the connection, not the file, so it is set at every opening for writing. In WAL
    // mode FULL syncs the log at each commit, so that a committed minimum survives a power cut.
    execute(db_, path_, "PRAGMA synchronous=FULL");
    // This version was read without the write lock, so it only tells whether taking the lock is
    // worthwhile; the loop below reads it again.
    if (version < kStoreVersion) {
        WriteTransaction transaction(db_, path_);
        // Again under the write lock: another process may have made or
        // migrated it meanwhile.
        for (std::int64_t current = checkIdentity(); current < kStoreVersion; ++current)
            execute(db_, path_, migrations()[static_cast<std::size_t>(current)]);
        execute(db_, path_, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
        execute(db_, path_, ("PRAGMA user_version=" + std::to_string(kStoreVersion)).c_str());
        transaction.commit();
    }
}

// Close refuses while statements are unfinalized; the Statements here are locals of the methods,
// so none remain.
MinimaStore::~MinimaStore() { sqlite3_close(db_); }

// Accepts a file with this program's id, or one with id 0 and nothing in it, which is new. The
// reads must share a transaction: otherwise another process could create the schema between them,
// and id 0 followed by a nonzero count would look like a foreign database.
std::int64_t MinimaStore::checkIdentity() {
    const std::int64_t application = pragmaInteger(db_, path_, "PRAGMA application_id");
    const std::int64_t version = pragmaInteger(db_, path_, "PRAGMA user_version");
    const std::int64_t tables = pragmaInteger(db_, path_, "SELECT count(*) FROM sqlite_master");
    if (application != kApplicationId && (application != 0 || tables != 0))
        throw RunError(quotedName(path_) +
                       " is an SQLite database of another program, not a store of minima");
    if (version > kStoreVersion)
        throw RunError(quotedName(path_) + " is a store of version " + std::to_string(version) +
                       ", newer than this program's " + std::to_string(kStoreVersion) +
                       "; use a newer program");
    return version;
}

std::string MinimaStore::journalMode() {
    Statement s(db_, path_, "PRAGMA journal_mode");
    return s.step() ? s.text(0) : "";
}

// Looks for the nearest stored energy within the margin, among rows of the same kind, N and
// relaxed flag. It then raises that row's count, replaces its contents or inserts a new row. An
// exception on the way rolls everything back.
AddOutcome MinimaStore::add(const MinimumToStore& minimum) {
    const std::string kind = minimum.metric.name();
    const auto n = static_cast<std::int64_t>(minimum.points.size());
    // Relative for large energies and absolute below 1: at a tolerance of 1e-11, energy 5000 gives
    // 5e-8 and energy 0.3 gives 1e-11. Without the floor the margin would shrink to nothing near
    // zero.
    const double margin = kSameMinimumTolerance * std::max(std::abs(minimum.energy), 1.0);
    // The slow parts before the lock.
    const std::string group = pointGroupOf(minimum.points);
    const std::string defects = defectSummaryOf(minimum.points);
    const std::vector<unsigned char> bytes = pointBytes(minimum.points);

    // The lookup must already hold the write lock. Otherwise two processes could both find nothing
    // and insert the same minimum twice.
    WriteTransaction transaction(db_, path_);
    std::optional<std::pair<std::int64_t, double>> same;  // id, energy
    {
        // Several rows may lie within the margin; the closest is taken, and the lowest id on a
        // tie. The enclosing block finalizes this select, which stops on its row, before the table
        // is changed.
        Statement near(db_, path_,
                       "SELECT id, energy FROM minima WHERE kind = ?1 AND point_count = ?2 AND "
                       "relaxed = ?3 AND energy BETWEEN ?4 AND ?5 ORDER BY abs(energy - ?6), id LIMIT 1");
        near.bind(1, kind).bind(2, n).bind(3, std::int64_t{minimum.relaxed});
        near.bind(4, minimum.energy - margin).bind(5, minimum.energy + margin).bind(6, minimum.energy);
        if (near.step()) same = {{near.integer(0), near.real(1)}};
    }
    const Provenance& f = minimum.found;
    const std::string time = f.time.empty() ? utcNow() : f.time;
    AddOutcome outcome;
    // With energy 100 the margin is 1e-9. A stored 100 - 5e-10 is Known, a stored 100 + 5e-10 is
    // Improved, and with only 100 + 2e-9 stored the minimum is new. Equal energies count as Known,
    // so the first find keeps its points and provenance.
    if (same && same->second <= minimum.energy) {
        Statement hit(db_, path_, "UPDATE minima SET hits = hits + 1 WHERE id = ?1");
        hit.bind(1, same->first).run();
        outcome = AddOutcome::Known;
    } else if (same) {
        // The row keeps its id and its hits, plus one for this find. The points, what was derived
        // from them and the provenance change together, so they all describe the same find.
        Statement better(db_, path_,
                         "UPDATE minima SET energy = ?2, gradient_norm = ?3, point_group = ?4, "
                         "defects = ?5, program = ?6, version = ?7, source = ?8, seed = ?9, "
                         "hop = ?10, walker = ?11, found_at = ?12, points = ?13, hits = hits + 1 "
                         "WHERE id = ?1");
        better.bind(1, same->first).bind(2, minimum.energy).bind(3, minimum.gradientNorm);
        better.bind(4, group).bind(5, defects).bind(6, f.program).bind(7, f.version);
        better.bind(8, f.source).bind(9, f.seed).bind(10, f.hop);
        better.bind(11, std::int64_t{f.walker}).bind(12, time).bindBlob(13, bytes).run();
        outcome = AddOutcome::Improved;
    } else {
        // The id is left to SQLite and hits to its default of 1. Only this branch adds a row, so
        // only this branch trims.
        Statement insert(db_, path_,
                         "INSERT INTO minima (kind, point_count, energy, gradient_norm, relaxed, "
                         "point_group, defects, program, version, source, seed, hop, walker, "
                         "found_at, points) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                         "?12, ?13, ?14, ?15)");
        insert.bind(1, kind).bind(2, n).bind(3, minimum.energy).bind(4, minimum.gradientNorm);
        insert.bind(5, std::int64_t{minimum.relaxed}).bind(6, group).bind(7, defects);
        insert.bind(8, f.program).bind(9, f.version).bind(10, f.source).bind(11, f.seed);
        insert.bind(12, f.hop).bind(13, std::int64_t{f.walker}).bind(14, time).bindBlob(15, bytes);
        insert.run();
        // Read at once, before another insert on this connection could change it. It is the row's
        // id, because an INTEGER PRIMARY KEY is the rowid itself.
        const std::int64_t id = sqlite3_last_insert_rowid(db_);
        // The lowest minimaKept(N) stay.
        Statement trim(db_, path_,
                       "DELETE FROM minima WHERE id IN (SELECT id FROM minima WHERE kind = ?1 AND "
                       "point_count = ?2 AND relaxed = ?3 ORDER BY energy, id LIMIT -1 OFFSET ?4)");
        // OFFSET skips the rows to keep, and LIMIT -1 means no limit, as SQLite allows no OFFSET
        // without a LIMIT. For N = 12 the 1001st row and those after it go; on equal energies the
        // older row stays.
        trim.bind(1, kind).bind(2, n).bind(3, std::int64_t{minimum.relaxed});
        trim.bind(4, static_cast<std::int64_t>(minimaKept(minimum.points.size()))).run();
        // The trim may have removed the row just inserted, when it was the highest of a full
        // group. Then the outcome is Dropped, and the commit leaves the group as it was.
        Statement kept(db_, path_, "SELECT count(*) FROM minima WHERE id = ?1");
        kept.bind(1, id);
        outcome = kept.step() && kept.integer(0) == 1 ? AddOutcome::Added : AddOutcome::Dropped;
    }
    transaction.commit();
    return outcome;
}

std::vector<StoredMinimum> MinimaStore::list(const std::string& kind, std::size_t pointCount,
                                             std::size_t limit) {
    // Relaxed minima come before those kept as given, so energies rise within each group of kind,
    // N and flag, not over the whole list. The points are not selected, which keeps long lists
    // small.
    const std::string sql = std::string("SELECT ") + kColumns +
                            " FROM minima WHERE (?1 = '' OR kind = ?1) AND (?2 = 0 OR "
                            "point_count = ?2) ORDER BY kind, point_count, relaxed DESC, energy, id "
                            "LIMIT ?3";
    Statement s(db_, path_, sql.c_str());
    s.bind(1, kind).bind(2, static_cast<std::int64_t>(pointCount));
    // SIZE_MAX, the default, does not fit a signed 64-bit integer; it becomes -1, SQLite's sign
    // for no limit.
    s.bind(3, limit > static_cast<std::size_t>(INT64_MAX) ? std::int64_t{-1}
                                                         : static_cast<std::int64_t>(limit));
    std::vector<StoredMinimum> rows;
    while (s.step()) rows.push_back(rowOf(s));
    return rows;
}

// Rows kept as given are left out, since their energy need not be that of a minimum. The index
// minima_by_energy matches the three conditions and the order, so the first entry is the answer.
std::optional<StoredMinimum> MinimaStore::best(const std::string& kind, std::size_t pointCount) {
    const std::string sql = std::string("SELECT ") + kColumns +
                            ", points FROM minima WHERE kind = ?1 AND point_count = ?2 AND "
                            "relaxed = 1 ORDER BY energy, id LIMIT 1";
    Statement s(db_, path_, sql.c_str());
    s.bind(1, kind).bind(2, static_cast<std::int64_t>(pointCount));
    if (!s.step()) return std::nullopt;
    StoredMinimum m = rowOf(s);
    m.points = pointsOf(s.blob(16));
    return m;
}

// Unlike best(), this also returns rows kept as given.
std::optional<StoredMinimum> MinimaStore::byId(std::int64_t id) {
    const std::string sql = std::string("SELECT ") + kColumns + ", points FROM minima WHERE id = ?1";
    Statement s(db_, path_, sql.c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    StoredMinimum m = rowOf(s);
    m.points = pointsOf(s.blob(16));
    return m;
}

// Counts relaxed rows only, so a kind and N with nothing but minima kept as given does not appear.
std::vector<MinimaStore::Summary> MinimaStore::summary() {
    Statement s(db_, path_,
                "SELECT kind, point_count, count(*), min(energy) FROM minima WHERE relaxed = 1 "
                "GROUP BY kind, point_count ORDER BY kind, point_count");
    std::vector<Summary> rows;
    while (s.step())
        rows.push_back({s.text(0), static_cast<std::size_t>(s.integer(1)),
                        static_cast<std::size_t>(s.integer(2)), s.real(3)});
    return rows;
}

}  // namespace vorlanix
