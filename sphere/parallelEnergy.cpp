#include "sphere/parallelEnergy.h"

#include "sphere/blockLayout.h"
#include "sphere/energy.h"
#include "sphere/pairKernel.h"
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
// The ring holds twice the blocks in the works (see BlockPipeline).
constexpr int kWindow = 4;
constexpr int kRingSlots = 2 * kWindow;
// Idle rounds of a thread before it computes a piece that another thread
// holds.
constexpr int kPatience = 16;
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

// Runs the blocks of one evaluation on `threads` threads.
//
// Block b has the pieces of term computation pieceStart[b] ... pieceStart[b +
// 1] - 1, numbered over all blocks, and its terms go to ring slot b %
// kRingSlots. A piece's terms belong to an owner: -1 for the ring, or the
// number of the thread whose spare buffer holds them. The evaluation's Steps
// say what the pieces are:
//   compute(g, b, thread, owner)  computes piece g into its owner's place;
//   deliver(g, b, thread)         publishes whatever else the piece produced
//                                 (only for the copy that counts);
//   items(b)                      the number (>= 1) of independent items of
//                                 block b's ordered additions;
//   orderedItem(b, item, owners)  one of them; it reads the terms of piece g
//                                 where owners[g] says.
// The items of a block follow those of block b-1 and the terms of block b.
//
// Each thread takes, in this order of preference: an ordered item of the
// oldest unfinished block once its terms are complete; the next piece of
// terms, if its block lies within kWindow blocks of the oldest and its ring
// slot is free; or, when everything else waits for the oldest block, a piece
// of that block that another thread took and has not yet delivered. That
// thread may have lost its core to another process; terms are pure functions
// of the angles, so computing them twice gives the same bits, and the first
// copy to arrive is the one that counts.
//
// The thread that claims a piece writes its terms straight into the ring. A
// late one may still be writing there after the piece was computed again and
// its block finished, so a slot is reused only once every claimant of its
// previous block has finished writing: the ring has twice as many slots as
// the window, and a delayed thread holds up the others only after kWindow
// further blocks. A piece computed again goes to the rescuing thread's spare
// buffer, which that thread keeps untouched until the block is finished.
template <typename Steps>
class BlockPipeline {
public:
    BlockPipeline(int threads, const std::vector<long long>& pieceStart,
                  const std::function<void(int, long long)>& beforePiece,
                  std::atomic<long long>& rescues, Steps& steps)
        : threads_(threads),
          pieceStart_(pieceStart),
          beforePiece_(beforePiece),
          rescues_(rescues),
          steps_(steps),
          blocks_(static_cast<int>(pieceStart.size()) - 1),
          totalPieces_(blocks_ > 0 ? pieceStart[blocks_] : 0),
          computed_(std::make_unique<std::atomic<std::int64_t>[]>(std::max(blocks_, 0))),
          taken_(std::make_unique<std::atomic<int>[]>(std::max(blocks_, 0))),
          finished_(std::make_unique<std::atomic<int>[]>(std::max(blocks_, 0))),
          written_(std::make_unique<std::atomic<std::int64_t>[]>(std::max(blocks_, 0))),
          delivered_(std::make_unique<std::atomic<bool>[]>(totalPieces_)),
          owners_(std::make_unique<int[]>(totalPieces_)) {
        for (int b = 0; b < blocks_; ++b) {
            computed_[b].store(0, std::memory_order_relaxed);
            taken_[b].store(0, std::memory_order_relaxed);
            finished_[b].store(0, std::memory_order_relaxed);
            written_[b].store(0, std::memory_order_relaxed);
        }
        for (std::int64_t g = 0; g < totalPieces_; ++g) {
            delivered_[g].store(false, std::memory_order_relaxed);
            owners_[g] = -1;
        }
    }

    void run() {
        if (blocks_ <= 0) return;
        vorlanix::threads::runOnThreads(threads_, [this](int number) {
            Thread thread;
            thread.number = number;
            work(thread);
        });
    }

private:
    struct Thread {
        int number = 0;
        int spareBlock = -1;     // the block whose terms its spare buffer holds
        std::int64_t held = -1;  // a claimed piece whose block could not start yet
        int idleRounds = 0;
        vorlanix::threads::IdleWait idle;
    };

    // One thread's loop: the steps in their order of preference, until the
    // last block is finished.
    void work(Thread& thread) {
        for (;;) {
            const std::uint32_t seen = progress_.load(std::memory_order_acquire);
            const int oldest = oldestBlock_.load(std::memory_order_acquire);
            if (oldest == blocks_) return;
            if (addInOrder(oldest) || claim(thread, oldest) || rescue(thread, oldest)) {
                thread.idleRounds = 0;
                thread.idle.reset();
            } else {
                idle(thread, seen);
            }
        }
    }

    // --- Ordered addition: an item of the oldest block, once its terms are all there.
    bool addInOrder(int oldest) {
        if (computed_[oldest].load(std::memory_order_acquire) != piecesOf(oldest)) return false;
        const int count = steps_.items(oldest);
        if (taken_[oldest].load(std::memory_order_relaxed) >= count) return false;
        const int item = taken_[oldest].fetch_add(1, std::memory_order_relaxed);
        if (item >= count) return false;
        steps_.orderedItem(oldest, item, owners_.get());
        if (finished_[oldest].fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            oldestBlock_.store(oldest + 1, std::memory_order_release);
            announce();
        }
        return true;
    }

    // --- Claim: the next piece of terms, computed once its block is in the window.
    bool claim(Thread& thread, int oldest) {
        if (thread.held < 0 && nextPiece_.load(std::memory_order_relaxed) < totalPieces_) {
            thread.held = nextPiece_.fetch_add(1, std::memory_order_relaxed);
            // A claimed piece may need a rescue if its claimant loses its
            // core: a waiting thread must look again.
            announce();
        }
        if (thread.held >= totalPieces_) thread.held = -1;
        if (thread.held < 0) return false;
        const int b = blockOf(thread.held);
        if (b >= oldest + kWindow || !slotFree(b)) return false;
        computeClaimed(thread, thread.held, b);
        thread.held = -1;
        return true;
    }

    // --- Rescue: a piece of the oldest block that its claimant has not delivered.
    bool rescue(Thread& thread, int oldest) {
        if (thread.idleRounds < kPatience || thread.spareBlock >= oldest ||
            computed_[oldest].load(std::memory_order_acquire) == piecesOf(oldest))
            return false;
        const std::int64_t claimed = nextPiece_.load(std::memory_order_relaxed);
        for (std::int64_t g = pieceStart_[oldest]; g < pieceStart_[oldest + 1] && g < claimed; ++g) {
            if (g == thread.held || delivered_[g].load(std::memory_order_acquire)) continue;
            if (computePiece(thread, g, oldest, thread.number)) {
                thread.spareBlock = oldest;
                rescues_.fetch_add(1, std::memory_order_relaxed);
            }
            return true;
        }
        return false;
    }

    // --- Idle: spin briefly, then block until another thread makes progress.
    // Blocking leaves the core idle for the kernel to run a delayed thread of
    // ours (or another process) there.
    void idle(Thread& thread, std::uint32_t seen) {
        ++thread.idleRounds;
        thread.idle.rest(progress_, seen);
    }

    // Computes piece g of block b into the owner's place and delivers it
    // unless another copy was first; tells whether it was.
    bool computePiece(const Thread& thread, std::int64_t g, int b, int owner) {
        steps_.compute(g, b, thread.number, owner);
        if (delivered_[g].exchange(true, std::memory_order_acq_rel)) return false;
        owners_[g] = owner;
        steps_.deliver(g, b, thread.number);
        computed_[b].fetch_add(1, std::memory_order_release);
        announce();
        return true;
    }

    // The claimant's copy, straight into the ring, unless a rescuer's was
    // delivered already.
    void computeClaimed(const Thread& thread, std::int64_t g, int b) {
        if (!delivered_[g].load(std::memory_order_acquire)) {
            if (beforePiece_) beforePiece_(thread.number, g);
            computePiece(thread, g, b, -1);
        }
        written_[b].fetch_add(1, std::memory_order_release);
        announce();
    }

    // Every step that may give a waiting thread work ends here: a piece
    // claimed, delivered or written, a block finished.
    void announce() {
        progress_.fetch_add(1, std::memory_order_release);
        progress_.notify_all();
    }

    std::int64_t piecesOf(int b) const { return pieceStart_[b + 1] - pieceStart_[b]; }

    int blockOf(std::int64_t g) const {
        return static_cast<int>(std::upper_bound(pieceStart_.begin(), pieceStart_.end(), g) -
                                pieceStart_.begin() - 1);
    }

    bool slotFree(int b) const {
        return b < kRingSlots ||
               written_[b - kRingSlots].load(std::memory_order_acquire) == piecesOf(b - kRingSlots);
    }

    const int threads_;
    const std::vector<long long>& pieceStart_;
    const std::function<void(int, long long)>& beforePiece_;
    std::atomic<long long>& rescues_;
    Steps& steps_;
    const int blocks_;
    const std::int64_t totalPieces_;
    // Per block: pieces of terms delivered, ordered items taken and done,
    // claimants that have finished writing into its slot.
    const std::unique_ptr<std::atomic<std::int64_t>[]> computed_;
    const std::unique_ptr<std::atomic<int>[]> taken_;
    const std::unique_ptr<std::atomic<int>[]> finished_;
    const std::unique_ptr<std::atomic<std::int64_t>[]> written_;
    // Per piece: delivered, and the owner of the copy that counts.
    const std::unique_ptr<std::atomic<bool>[]> delivered_;
    const std::unique_ptr<int[]> owners_;
    std::atomic<std::int64_t> nextPiece_{0};
    std::atomic<int> oldestBlock_{0};  // every block before it is finished
    std::atomic<std::uint32_t> progress_{0};
};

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
    switch (metric) {
        case 0: return energyFor<0>(x, pointCount, workspace, w);
        case 1: return energyFor<1>(x, pointCount, workspace, w);
        default: return energyFor<2>(x, pointCount, workspace, w);
    }
}

void parallelGradient(const double* x, int pointCount, int metric, double* gradient,
                      PairWorkspace& workspace) {
    PairWorkspace::Buffers& w = *workspace.buffers_;
    switch (metric) {
        case 0: gradientFor<0>(x, pointCount, gradient, workspace, w); break;
        case 1: gradientFor<1>(x, pointCount, gradient, workspace, w); break;
        default: gradientFor<2>(x, pointCount, gradient, workspace, w); break;
    }
}
