#include "sphere/parallelEnergy.h"

#include "sphere/blockLayout.h"
#include "sphere/energy.h"
#include "sphere/pairKernel.h"
#include "threads/blockPipeline.h"
#include "threads/team.h"
#include "threads/threadRule.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using pairBlocks::BlockLayout;
using pairBlocks::ColumnLayout;
using pairBlocks::RowBlock;
using pairBlocks::columnStart;

namespace {
using vorlanix::threads::BlockPipeline;
constexpr int kRingSlots = vorlanix::threads::kPipelineRingSlots;
// Entries per ordered item of the gradient.
constexpr int kGradientEntryChunk = 256;
}  // namespace

// The layouts and the buffers, grown to the largest point count and thread
// count seen.
struct PairWorkspace::Buffers {
    BlockLayout rows;
    ColumnLayout columns;
    // The rings: block b uses the slot b % kRingSlots of each buffer, a slot
    // being the block capacity. Energy: the value each pair adds. Gradient:
    // per pair (i, k) the longitude term P and the latitude term (R - Q)/D of
    // point i.
    std::vector<double> terms;
    std::vector<double> longitudeTerms;
    std::vector<double> firstLatitudeTerms;
    // The gradient's running sums, by entry.
    std::vector<double> longitudeSums;
    std::vector<double> latitudeSums;
    // Each thread's spare buffer, for a piece computed again (one piece of
    // terms), and the column sums of its latest piece.
    std::vector<double> spare;
    std::vector<double> columnSums;
    std::atomic<long long> rescues{0};

    void prepareRows(int pointCount, int threads);
    void prepareColumns(int pointCount, int threads);
};

namespace {
template <typename T>
void growTo(std::vector<T>& buffer, std::size_t size) {
    buffer.resize(std::max(buffer.size(), size));
}
}  // namespace

void PairWorkspace::Buffers::prepareRows(int count, int threads) {
    if (rows.isFor(count, threads)) return;
    pairBlocks::layRows(rows, count, threads);
    growTo(terms, kRingSlots * rows.blockCapacity);
    growTo(spare, static_cast<std::size_t>(threads * pairBlocks::termChunk(count)));
}

void PairWorkspace::Buffers::prepareColumns(int count, int threads) {
    if (columns.blocks.isFor(count, threads)) return;
    pairBlocks::layColumns(columns, count, threads);
    const std::size_t ring = kRingSlots * columns.blocks.blockCapacity;
    growTo(longitudeTerms, ring);
    growTo(firstLatitudeTerms, ring);
    growTo(spare, threads * 2 * columns.pieceCapacity);
    growTo(columnSums, threads * 2 * columns.pieceColumnCapacity);
    growTo(longitudeSums, static_cast<std::size_t>(count));
    growTo(latitudeSums, static_cast<std::size_t>(count));
}

PairWorkspace::PairWorkspace() : buffers_(std::make_unique<Buffers>()) {}
PairWorkspace::~PairWorkspace() = default;
PairWorkspace::PairWorkspace(PairWorkspace&&) noexcept = default;
PairWorkspace& PairWorkspace::operator=(PairWorkspace&&) noexcept = default;

long long PairWorkspace::rescues() const {
    return buffers_ ? buffers_->rescues.load(std::memory_order_relaxed) : 0;
}

namespace {
// The ring's cache lines were last read on other cores. A store to such a
// line waits for the line to be taken from there; asking for it well ahead
// (PREFETCHW: this file is built with -mprfchw on x86-64, and processors
// without the instruction run it as a no-op) keeps those waits out of the
// pair loop. A hint only: no result changes.
constexpr std::int64_t kWriteAhead = 64;  // terms, eight cache lines

// The address is formed as an integer: near the end it lies past the buffer,
// which a prefetch may touch but a pointer may not point to.
inline void prefetchForWriting(const double* p) {
    const std::uintptr_t address =
        reinterpret_cast<std::uintptr_t>(p) + kWriteAhead * sizeof(double);
    __builtin_prefetch(reinterpret_cast<const void*>(address), 1);
}

// --- The energy: blocks of rows, one running sum.

// The terms of the pairs [begin, end) of the block into terms[0 ... end-begin-1].
template <int metric>
void energyTerms(const double* x, const RowBlock& block, std::int64_t begin, std::int64_t end,
                 double* terms) {
    pairBlocks::forPairs(block, begin, end, [&](int i, int jBegin, int jEnd, std::int64_t offset) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        double* out = terms + (offset - begin);
        for (int j = jBegin; j < jEnd; ++j) {
            if (((j - jBegin) & 7) == 0) prefetchForWriting(out + (j - jBegin));
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            out[j - jBegin] = pairKernel::energyTerm<metric>(p.d2);
        }
    });
}

template <int metric>
class EnergySteps {
public:
    EnergySteps(const double* x, PairWorkspace::Buffers& w)
        : x_(x), w_(w), chunk_(pairBlocks::termChunk(w.rows.pointCount)) {}

    void compute(std::int64_t g, int b, int, int owner) {
        const auto [begin, end] = pieceRange(g, b);
        energyTerms<metric>(x_, RowBlock(w_.rows, b), begin, end, termsOf(g, b, owner));
    }
    void deliver(std::int64_t, int, int) {}
    int items(int) const { return 1; }
    // The running sum takes the block's terms, piece after piece.
    void orderedItem(int b, int, const int* owners) {
        for (std::int64_t g = w_.rows.pieceStart[b]; g < w_.rows.pieceStart[b + 1]; ++g) {
            const auto [begin, end] = pieceRange(g, b);
            const double* terms = termsOf(g, b, owners[g]);
            for (std::int64_t t = 0; t < end - begin; ++t)
                f_ = pairKernel::addEnergyTerm<metric>(f_, terms[t]);
        }
    }
    double energy() const { return f_; }

private:
    // The pairs of piece g at offsets [first, second) of block b.
    std::pair<std::int64_t, std::int64_t> pieceRange(std::int64_t g, int b) const {
        const std::int64_t begin = (g - w_.rows.pieceStart[b]) * chunk_;
        return {begin, std::min(RowBlock(w_.rows, b).pairs, begin + chunk_)};
    }
    // Where the terms of piece g of block b live.
    double* termsOf(std::int64_t g, int b, int owner) {
        return owner < 0 ? w_.terms.data() + (b % kRingSlots) * w_.rows.blockCapacity +
                               pieceRange(g, b).first
                         : w_.spare.data() + owner * chunk_;
    }

    const double* x_;
    PairWorkspace::Buffers& w_;
    const std::int64_t chunk_;
    double f_ = 0.0;
};

// --- The gradient: blocks of whole columns.
//
// Column k holds the pairs (i, k), i < k, which bring entry k its whole first
// part, in increasing i. So the thread that computes a column also adds up
// that part as it goes (the sums start from zero, nothing comes before them)
// and only the terms for the other point of each pair, P and (R - Q)/D of
// entry i, go through the ring. Entry i takes those from the columns j > i in
// increasing j, that is block after block and within a block column after
// column, after its own column's sums: the ordered additions of a block split
// by entries into independent items that read the columns side by side.

// The columns kBegin ... kEnd-1: the terms P and (R - Q)/D of the pair (i, k)
// into longitudeTerms and latitudeTerms at its offset from the first pair of
// column kBegin, and the sums of each column's own entry into
// longitudeSums and latitudeSums by column from the first.
template <int metric>
void columnTerms(const double* x, int kBegin, int kEnd, double* longitudeTerms,
                 double* latitudeTerms, double* longitudeSums, double* latitudeSums) {
    std::int64_t t = 0;
    for (int k = kBegin; k < kEnd; ++k) {
        const double longitudeK = x[2 * k];
        const double latitudeK = x[2 * k + 1];
        double longitudeSum = 0.0;
        double latitudeSum = 0.0;
        for (int i = 0; i < k; ++i, ++t) {
            if ((t & 7) == 0) {
                prefetchForWriting(longitudeTerms + t);
                prefetchForWriting(latitudeTerms + t);
            }
            const PairAngles p = pairAngles(x[2 * i], x[2 * i + 1], longitudeK, latitudeK);
            const pairKernel::GradientTerms terms = pairKernel::gradientTerms<metric>(p);
            pairKernel::addToSecondPoint(longitudeSum, latitudeSum, terms.longitude,
                                         terms.secondLatitude);
            longitudeTerms[t] = terms.longitude;
            latitudeTerms[t] = terms.firstLatitude;
        }
        longitudeSums[k - kBegin] = longitudeSum;
        latitudeSums[k - kBegin] = latitudeSum;
    }
}

// Adds the terms of the columns kBegin ... kEnd-1, stored from the first pair
// of column kBegin on, to the entries iBegin ... iEnd-1, column after column.
// The entries are independent, so they are added side by side (the same
// additions, each entry in its own order).
void addColumnTerms(int kBegin, int kEnd, int iBegin, int iEnd, const double* longitudeTerms,
                    const double* latitudeTerms, double* __restrict longitudeSums,
                    double* __restrict latitudeSums) {
    for (int k = std::max(kBegin, iBegin + 1); k < kEnd; ++k) {
        const std::int64_t base = columnStart(k) - columnStart(kBegin);
        const double* __restrict p = longitudeTerms + base;
        const double* __restrict q = latitudeTerms + base;
        const int iStop = std::min(iEnd, k);
#pragma omp simd
        for (int i = iBegin; i < iStop; ++i)
            pairKernel::addToFirstPoint(longitudeSums[i], latitudeSums[i], p[i], q[i]);
    }
}

template <int metric>
class GradientSteps {
public:
    GradientSteps(const double* x, PairWorkspace::Buffers& w) : x_(x), w_(w), c_(w.columns) {}

    void compute(std::int64_t g, int b, int thread, int owner) {
        columnTerms<metric>(x_, c_.pieceColumns[g], c_.pieceColumns[g + 1], termsOf(g, b, owner, 0),
                            termsOf(g, b, owner, 1), columnSums(thread, 0), columnSums(thread, 1));
    }
    // The copy that counts brings its columns' own sums.
    void deliver(std::int64_t g, int, int thread) {
        const int kBegin = c_.pieceColumns[g];
        const int columns = c_.pieceColumns[g + 1] - kBegin;
        std::copy(columnSums(thread, 0), columnSums(thread, 0) + columns,
                  w_.longitudeSums.data() + kBegin);
        std::copy(columnSums(thread, 1), columnSums(thread, 1) + columns,
                  w_.latitudeSums.data() + kBegin);
    }
    int items(int b) const {
        return std::max(1, (entries(b) + kGradientEntryChunk - 1) / kGradientEntryChunk);
    }
    // Entries item * kGradientEntryChunk ... take the block's columns.
    void orderedItem(int b, int item, const int* owners) {
        const int iBegin = item * kGradientEntryChunk;
        const int iEnd = std::min(entries(b), iBegin + kGradientEntryChunk);
        for (std::int64_t g = c_.blocks.pieceStart[b]; g < c_.blocks.pieceStart[b + 1]; ++g)
            addColumnTerms(c_.pieceColumns[g], c_.pieceColumns[g + 1], iBegin, iEnd,
                           termsOf(g, b, owners[g], 0), termsOf(g, b, owners[g], 1),
                           w_.longitudeSums.data(), w_.latitudeSums.data());
    }
    void copyTo(double* gradient) const {
        for (int k = 0; k < c_.blocks.pointCount; ++k) {
            gradient[2 * k] = w_.longitudeSums[k];
            gradient[2 * k + 1] = w_.latitudeSums[k];
        }
    }

private:
    // The entries that block b's columns reach: those below its last column.
    int entries(int b) const { return c_.blocks.bounds[b + 1] - 1; }
    // Thread's column sums of its latest piece, longitude (kind 0) or
    // latitude (kind 1).
    double* columnSums(int thread, int kind) {
        return w_.columnSums.data() + (2 * thread + kind) * c_.pieceColumnCapacity;
    }
    // Where the terms of piece g of block b live, P (kind 0) or (R - Q)/D
    // (kind 1): in the ring at the piece's offset in the block's slot, or in
    // the owner's spare buffer (both kinds of one piece).
    double* termsOf(std::int64_t g, int b, int owner, int kind) {
        if (owner >= 0) return w_.spare.data() + (2 * owner + kind) * c_.pieceCapacity;
        double* ring = kind == 0 ? w_.longitudeTerms.data() : w_.firstLatitudeTerms.data();
        return ring + (b % kRingSlots) * c_.blocks.blockCapacity +
               (columnStart(c_.pieceColumns[g]) - columnStart(c_.blocks.bounds[b]));
    }

    const double* x_;
    PairWorkspace::Buffers& w_;
    const ColumnLayout& c_;
};

int threadsFor(int n, vorlanix::threads::WorkKind kind) {
    return vorlanix::threads::threadsForWork(static_cast<std::size_t>(pairBlocks::pairCount(n)),
                                             kind);
}

template <int metric>
double energyFor(const double* x, int n, const PairWorkspace& workspace,
                 PairWorkspace::Buffers& w) {
    const int threads = threadsFor(n, vorlanix::threads::WorkKind::pairEnergy);
    if (threads == 1 || n < 2) return sequentialEnergy(x, n, metric);
    w.prepareRows(n, threads);
    EnergySteps<metric> steps(x, w);
    BlockPipeline(threads, w.rows.pieceStart, workspace.beforePiece, w.rescues, steps).run();
    return steps.energy();
}

template <int metric>
void gradientFor(const double* x, int n, double* gradient, const PairWorkspace& workspace,
                 PairWorkspace::Buffers& w) {
    const int threads = threadsFor(n, vorlanix::threads::WorkKind::pairGradient);
    if (threads == 1 || n < 2) {
        sequentialGradient(x, n, metric, gradient);
        return;
    }
    w.prepareColumns(n, threads);
    GradientSteps<metric> steps(x, w);
    BlockPipeline(threads, w.columns.blocks.pieceStart, workspace.beforePiece, w.rescues, steps)
        .run();
    steps.copyTo(gradient);
}
}  // namespace

double parallelEnergy(const double* x, int pointCount, int metric, PairWorkspace& workspace) {
    PairWorkspace::Buffers& w = *workspace.buffers_;
    switch (exactMetricOfCode(metric)) {
        case ExactMetric::L: return energyFor<0>(x, pointCount, workspace, w);
        case ExactMetric::H: return energyFor<1>(x, pointCount, workspace, w);
        case ExactMetric::G: return energyFor<2>(x, pointCount, workspace, w);
    }
    __builtin_unreachable();  // exactMetricOfCode admits no other
}

void parallelGradient(const double* x, int pointCount, int metric, double* gradient,
                      PairWorkspace& workspace) {
    PairWorkspace::Buffers& w = *workspace.buffers_;
    switch (exactMetricOfCode(metric)) {
        case ExactMetric::L: gradientFor<0>(x, pointCount, gradient, workspace, w); break;
        case ExactMetric::H: gradientFor<1>(x, pointCount, gradient, workspace, w); break;
        case ExactMetric::G: gradientFor<2>(x, pointCount, gradient, workspace, w); break;
    }
}
