/*
 * Connects a search to its store of minima, from the reference it is measured against to the finds
 * it saves at the end. What the leader alone reads is flattened by Packing into one byte string,
 * passed through HopPlatform, and rebuilt by Unpacking on each process. At the end the finds go
 * the other way: each process packs its own and the leader merges them in the order one process
 * would have met them. The byte strings carry no type marks, so each reading sequence must mirror
 * its writing sequence exactly.
 */
#include "hop/storeUse.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/errorLine.h"
#include "common/runError.h"
#include "store/searchStore.h"
#include "vorlanixVersion.h"

namespace vorlanix {

// A target counts as reached once the energy is at or below it, so the larger of the two is the
// one a falling energy meets first: targets 10.1 and 10.2 give 10.2. value_or makes the first
// value found compete with itself, and the result is empty when neither source is known.
std::optional<double> RunReference::target() const {
    std::optional<double> target;
    for (const auto& known : {published, stored})
        if (known) target = std::max(target.value_or(targetOf(*known)), targetOf(*known));
    return target;
}

// Without a store file the stored part stays empty. When --target best is asked for, the throw
// below guarantees that target() holds a value, which referenceLines relies on when it
// dereferences it.
RunReference referenceOf(const HopSettings& settings) {
    RunReference reference;
    const auto n = static_cast<std::size_t>(settings.pointCount);
    reference.published = publishedBest(settings.metric, n);
    if (settings.search.storeFile) {
        MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
        reference.stored = storedBest(store, settings.metric, n);
    }
    if (settings.search.targetBest && !reference.target())
        throw RunError("--target best: no best-known energy of " + settings.metric.name() + " for " +
                       std::to_string(settings.pointCount) +
                       " points (the table holds C for 2 to 200 points; a store given with --db "
                       "holds what earlier runs found)");
    return reference;
}

namespace {

// What the processes of one job pass each other, as the bytes of their
// values: they run one build on machines of one kind.
class Packing {
public:
    // Copies the raw bytes of the value, so T must be trivially copyable and hold no pointers that
    // matter to the reader. The plain overloads below win over this template for points and
    // references; naming the type, as in put<std::uint64_t>, selects the template and fixes the
    // width.
    template <typename T>
    void put(T value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The count comes first, then the whole of x, of y and of z: 3 points take 8 + 3 * 3 * 8 = 80
    // bytes.
    void put(const UnitVectors& points) {
        put<std::uint64_t>(points.size());
        for (const auto* axis : {&points.x, &points.y, &points.z})
            bytes_.append(reinterpret_cast<const char*>(axis->data()), axis->size() * sizeof(double));
    }
    // One byte tells whether a value follows, so an absent one costs a single byte and best()
    // knows when to stop.
    void put(const std::optional<BestKnown>& known) {
        put<std::uint8_t>(known.has_value());
        if (!known) return;
        put(known->energy);
        put(static_cast<std::int32_t>(known->source));
        put(known->rounding);
    }
    // Callable only on an rvalue, hence std::move(packing).bytes() at the callers: the buffer is
    // moved out and the object is spent.
    std::string bytes() && { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads from the front of a view that shrinks with each take, so the string behind it must outlive
// this object. The caller must ask for the same types in the same order as they were put.
class Unpacking {
public:
    explicit Unpacking(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return bytes_.empty(); }
    template <typename T>
    T take() {
        T value;
        takeBytes(&value, sizeof value);
        return value;
    }
    UnitVectors points() {
        // The count read here sizes the three arrays, and their size then says how many bytes each
        // one takes.
        UnitVectors points(take<std::uint64_t>());
        for (auto* axis : {&points.x, &points.y, &points.z})
            takeBytes(axis->data(), axis->size() * sizeof(double));
        return points;
    }
    // Field order and widths follow put(const std::optional<BestKnown>&); a change to one needs
    // the same change in the other.
    std::optional<BestKnown> best() {
        if (take<std::uint8_t>() == 0) return std::nullopt;
        BestKnown known;
        known.energy = take<double>();
        known.source = static_cast<ReferenceSource>(take<std::int32_t>());
        known.rounding = take<double>();
        return known;
    }

private:
    void takeBytes(void* to, std::size_t count) {
        // Checked before the copy, so data that is too short throws instead of reading past its
        // end.
        if (count > bytes_.size()) throw RunError("the processes' shared data ended early");
        // A copy rather than a cast of the pointer: after the one-byte flag of a reference, the
        // next double need not lie on an aligned address.
        std::memcpy(to, bytes_.data(), count);
        bytes_.remove_prefix(count);
    }
    std::string_view bytes_;
};

}  // namespace

// The leader also rebuilds its reference from the bytes, so one path serves every process.
// Published goes before stored on both sides; swapped, the two would change places unnoticed, as
// they have the same layout.
RunReference sharedReference(const HopSettings& settings, HopPlatform& platform) {
    const std::string bytes = platform.shareFromLeader([&] {
        const RunReference reference = referenceOf(settings);
        Packing packing;
        packing.put(reference.published);
        packing.put(reference.stored);
        return std::move(packing).bytes();
    });
    Unpacking unpacking(bytes);
    RunReference reference;
    reference.published = unpacking.best();
    reference.stored = unpacking.best();
    return reference;
}

UnitVectors storeStart(const HopSettings& settings) {
    MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
    const auto best = store.best(settings.metric.name(), static_cast<std::size_t>(settings.pointCount));
    if (!best)
        throw RunError("--start db: the store " + quotedName(store.path()) + " holds no minimum of " +
                       settings.metric.name() + " with " + std::to_string(settings.pointCount) +
                       " points");
    return best->points;
}

// No number of seeds is sent: records follow one another, each a size and then its points, and the
// reader goes on until the bytes run out. An empty string therefore gives no seeds.
std::vector<EarlierMinimum> sharedSeeds(const HopSettings& settings, std::size_t points,
                                        HopPlatform& platform) {
    const std::string bytes = platform.shareFromLeader([&] {
        MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
        const std::vector<EarlierMinimum> seeds = searchSeeds(
            store, settings.metric, points, settings.search.resumeFile ? settings.search.resumeFile->c_str() : nullptr);
        Packing packing;
        for (const EarlierMinimum& seed : seeds) {
            packing.put<std::uint64_t>(seed.size);
            packing.put(seed.points);
        }
        return std::move(packing).bytes();
    });
    std::vector<EarlierMinimum> seeds;
    for (Unpacking unpacking(bytes); !unpacking.done();) {
        const auto size = unpacking.take<std::uint64_t>();
        seeds.push_back({size, unpacking.points()});
    }
    return seeds;
}

RunMinima gatheredMinima(RunMinima mine, std::size_t capacity, HopPlatform& platform) {
    Packing packing;
    for (const RunMinima::Entry& entry : mine.entries()) {
        packing.put(entry.found.energy);
        // Packed in whatever type the field has; the reader names the same type through decltype,
        // so the two agree if the field changes.
        packing.put(entry.found.hop);
        packing.put(entry.found.walker);
        packing.put(entry.points);
    }
    const std::vector<std::string> parts = platform.gatherOnLeader(std::move(packing).bytes());
    if (parts.size() <= 1) return mine;
    // Each process kept the lowest of its own walkers' finds; one process
    // would have met them all in the order of their hops and walkers.
    std::vector<RunMinima::Entry> finds;
    for (const std::string& part : parts)
        for (Unpacking unpacking(part); !unpacking.done();) {
            RunMinima::Entry entry;
            entry.found.energy = unpacking.take<double>();
            entry.found.hop = unpacking.take<decltype(entry.found.hop)>();
            entry.found.walker = unpacking.take<decltype(entry.found.walker)>();
            entry.points = unpacking.points();
            finds.push_back(std::move(entry));
        }
    // Stable, so finds that foundEarlier ranks equal keep the order of the parts they came in.
    std::stable_sort(finds.begin(), finds.end(), [](const RunMinima::Entry& a, const RunMinima::Entry& b) {
        return foundEarlier(a.found, b.found);
    });
    // Starting afresh lets add tell the minima apart again, since two processes may each have
    // found the same one.
    RunMinima all(capacity);
    for (const RunMinima::Entry& entry : finds) all.add(entry.found, entry.points);
    return all;
}

std::string startsLine(const SearchSettings& search, const SeededStartCounts& counts) {
    std::string line;
    const auto add = [&](std::size_t count, const std::string& what) {
        // A zero count leaves neither an entry nor a comma.
        if (count == 0) return;
        line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    std::vector<std::pair<std::size_t, std::size_t>> bySize;  // (size, count), in seeding order
    // Joins runs of equal neighbouring sizes. For a search of 272 points, sizes 272, 272, 271 give
    // "2 from the store's 272, 1 from the store's 271 grown"; 272, 271, 272 would give three
    // entries. counts.earlier must not exceed the length of earlierStartSizes.
    for (std::size_t k = 0; k < counts.earlier; ++k) {
        const std::size_t size = search.earlierStartSizes[k];
        if (bySize.empty() || bySize.back().first != size) bySize.push_back({size, 0});
        ++bySize.back().second;
    }
    for (const auto& [size, count] : bySize)
        add(count, "from the store's " + std::to_string(size) +
                       (size < search.points ? " grown" : size > search.points ? " shrunk" : ""));
    add(counts.lattices, counts.lattices == 1 ? "lattice" : "lattices");
    add(counts.fibonacci, "Fibonacci");
    const std::size_t seeded = counts.earlier + counts.lattices + counts.fibonacci;
    const std::size_t walkers = static_cast<std::size_t>(search.walkers);
    if (search.start.size() != 0) add(walkers, "from the start given");
    else add(walkers > seeded ? walkers - seeded : 0, "uniform");
    return "starts: " + line + "\n";
}

std::string referenceLines(const HopSettings& settings, const RunReference& reference,
                           double energy) {
    std::string lines;
    if (const auto best = reference.best()) lines = referenceReport(*best, energy);
    if (settings.search.targetBest) {
        const double target = *reference.target();
        char line[100];
        // 17 significant digits let the printed target be read back as the same double.
        std::snprintf(line, sizeof line, "target: %.17g (%s)\n", target,
                      energy <= target ? "reached" : "not reached");
        lines += line;
    }
    return lines;
}

std::string storeMinima(const HopSettings& settings, const RunMinima& minima, int threads,
                        const std::string& program, const std::string& how) {
    MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
    Provenance found;
    found.program = program;
    found.version = vorlanixVersion;
    found.source = how;
    found.seed = static_cast<std::int64_t>(settings.seed);
    const StoreCounts counts = addRunMinima(store, settings.metric, minima, threads, found);
    char line[160];
    // Even four counts of 20 digits make a line of 123 characters, which fits the buffer.
    std::snprintf(line, sizeof line, "store: %zu added, %zu improved, %zu known, %zu dropped\n",
                  counts.added, counts.improved, counts.known, counts.dropped);
    return line;
}

}  // namespace vorlanix
