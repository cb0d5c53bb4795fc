#include "sphere/parallelEnergy.h"

#include "sphere/energy.h"
#include "threads/team.h"
#include "threads/threadRule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace {
// A block holds about this many full rows (columns) per thread, and the ring this many
// blocks: enough work in flight that a thread delayed by a time slice holds
// up nobody for long, and few enough pairs that the buffers stay in the
// shared cache on their way from the threads that compute the terms to the
// running sums.
constexpr std::int64_t kRowsPerThread = 1;
constexpr int kWindow = 4;
constexpr int kRingSlots = 2 * kWindow;
// Pairs per work item of the term computation (at least).
constexpr std::int64_t kMinTermChunk = 256;
// Idle rounds of a thread before it computes a piece that another thread
// holds. After threads::spinBoundNanoseconds of idle rounds it blocks until
// another thread makes progress.
constexpr int kPatience = 16;

// Pairs in the rows before row i: row i holds the pairs (i, i+1) ... (i, n-1).
std::int64_t rowStart(std::int64_t n, std::int64_t i) { return i * (n - 1) - i * (i - 1) / 2; }

std::int64_t pairCount(int n) { return n < 2 ? 0 : rowStart(n, n); }


// The value that the energy's running sum takes in for one pair: log(d2/2)
// is subtracted (metric 0), 1/d2 and 1/d2^2 are added.
template <int metric>
inline double energyTerm(double d2) {
    if constexpr (metric == 0) {
        return std::log(d2 * 0.5);
    } else if constexpr (metric == 1) {
        return 1 / d2;
    } else {
        const double d4 = d2 * d2;
        return 1 / d4;
    }
}

template <int metric>
inline double addEnergyTerm(double f, double term) {
    if constexpr (metric == 0) {
        return f - term;
    } else {
        return term + f;
    }
}

// D of the gradient: 1/D is -dE/d(d2) of the pair's term.
template <int metric>
inline double gradientDenominator(double d2) {
    if constexpr (metric == 0) {
        return d2;
    } else if constexpr (metric == 1) {
        return d2 * d2;
    } else {
        return d2 * d2 * d2 * 0.5;
    }
}

// The ring's cache lines were last read on other cores. A store to such a
// line waits for the line to be taken from there; asking for it well ahead
// (PREFETCHW, which every x86-64 processor runs, as a no-op where it lacks
// it) keeps those waits out of the pair loop. A hint only: no result changes.
constexpr std::int64_t kWriteAhead = 64;  // terms, eight cache lines

// The address is formed as an integer: near the end it lies past the buffer,
// which a prefetch may touch but a pointer may not point to.
inline void prefetchForWriting(const double* p) {
    const std::uintptr_t address =
        reinterpret_cast<std::uintptr_t>(p) + kWriteAhead * sizeof(double);
#if defined(__x86_64__)
    asm volatile("prefetchw (%0)" : : "r"(address));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(address), 1);
#endif
}

// --- One thread: the sequential loops, with the metric fixed at compile time.

template <int metric>
double energyInOrder(const double* x, int n) {
    double f = 0.0;
    for (int i = 0; i < n; ++i) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        for (int j = i + 1; j < n; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            f = addEnergyTerm<metric>(f, energyTerm<metric>(p.d2));
        }
    }
    return f;
}

template <int metric>
void gradientInOrder(const double* x, int n, double* gradient) {
    for (int k = 0; k < n; ++k) {
        gradient[2 * k + 1] = 0.0;
        gradient[2 * k] = 0.0;
    }
    for (int i = 0; i < n; ++i) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        // Row i's own entries are touched by no other pair of the row.
        double longitudeSum = gradient[2 * i];
        double latitudeSum = gradient[2 * i + 1];
        for (int j = i + 1; j < n; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            const double d = gradientDenominator<metric>(p.d2);
            const double pl = std::sin(p.dLongitude) * (p.a + p.b) / d;
            longitudeSum = longitudeSum - pl;
            gradient[2 * j] = pl + gradient[2 * j];
            const double q = std::sin(p.dLatitude) * (1 + p.c);
            const double r = std::sin(p.sLatitude) * (1 - p.c);
            latitudeSum = (r - q) / d + latitudeSum;
            gradient[2 * j + 1] = (r + q) / d + gradient[2 * j + 1];
        }
        gradient[2 * i] = longitudeSum;
        gradient[2 * i + 1] = latitudeSum;
    }
}

// --- All threads: blocks of rows, terms computed in parallel, sums in order.

// The pairs of one block: rows i0 ... i1-1, numbered from 0 in pair order.
struct Block {
    int n, i0, i1;
    std::int64_t first;  // rowStart of i0
    std::int64_t pairs;

    Block(int n, int i0, int i1)
        : n(n), i0(i0), i1(i1), first(rowStart(n, i0)), pairs(rowStart(n, i1) - first) {}
    Block(const BlockLayout& rows, int b) : Block(rows.pointCount, rows.bounds[b], rows.bounds[b + 1]) {}

    // Offset of the pair (i, i+1) in the block's buffers.
    std::int64_t rowOffset(int i) const { return rowStart(n, i) - first; }

    // The row holding the pair at `offset`.
    int rowOf(std::int64_t offset) const {
        int low = i0, high = i1 - 1;
        while (low < high) {
            const int middle = low + (high - low + 1) / 2;
            if (rowOffset(middle) <= offset)
                low = middle;
            else
                high = middle - 1;
        }
        return low;
    }
};

// Pairs per piece of term computation.
std::int64_t termChunk(int n) { return std::max<std::int64_t>(kMinTermChunk, n / 2); }

// Calls visit(i, jBegin, jEnd, offset) for each piece of a row among the pairs
// at offsets [begin, end) of the block, in pair order; offset is that of the
// pair (i, jBegin).
template <typename Visit>
inline void forPairs(const Block& block, std::int64_t begin, std::int64_t end, Visit visit) {
    int i = block.rowOf(begin);
    int j = static_cast<int>(i + 1 + (begin - block.rowOffset(i)));
    std::int64_t offset = begin;
    while (offset < end) {
        const int rowEnd =
            static_cast<int>(std::min<std::int64_t>(block.n, j + (end - offset)));
        visit(i, j, rowEnd, offset);
        offset += rowEnd - j;
        ++i;
        j = i + 1;
    }
}

// Runs the blocks on all threads.
//
// Block b has the pieces of term computation pieceStart[b] ... pieceStart[b +
// 1] - 1, numbered over all blocks, and its terms go to ring slot b %
// kRingSlots. A piece's terms belong to an owner: -1 for the ring, or the
// number of the thread whose spare buffer holds them. compute(g, b, thread,
// owner) computes piece g into its owner's place; deliver(g, b, thread)
// publishes whatever else the piece produced (it runs only for the copy that
// counts). orderedItem(b, item, owners) is one of items(b) >= 1 independent
// pieces of block b's ordered additions; it reads the terms of piece g where
// owners[g] says. The items of a block follow those of block b-1 and the
// terms of block b.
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
template <typename Compute, typename Deliver, typename Items, typename OrderedItem>
void runBlocks(int threads, const std::vector<long long>& pieceStart,
               const std::function<void(int, long long)>& beforePiece,
               std::atomic<long long>& rescues, Compute compute, Deliver deliver, Items items,
               OrderedItem orderedItem) {
    const int blocks = static_cast<int>(pieceStart.size()) - 1;
    if (blocks <= 0) return;
    const std::int64_t totalPieces = pieceStart[blocks];
    const auto piecesOf = [&](int b) { return pieceStart[b + 1] - pieceStart[b]; };
    // Per block: pieces of terms delivered, ordered items taken and done,
    // claimants that have finished writing into its slot.
    const auto computed = std::make_unique<std::atomic<std::int64_t>[]>(blocks);
    const auto taken = std::make_unique<std::atomic<int>[]>(blocks);
    const auto finished = std::make_unique<std::atomic<int>[]>(blocks);
    const auto written = std::make_unique<std::atomic<std::int64_t>[]>(blocks);
    for (int b = 0; b < blocks; ++b) {
        computed[b].store(0, std::memory_order_relaxed);
        taken[b].store(0, std::memory_order_relaxed);
        finished[b].store(0, std::memory_order_relaxed);
        written[b].store(0, std::memory_order_relaxed);
    }
    // Per piece: delivered, and the owner of the copy that counts.
    const auto delivered = std::make_unique<std::atomic<bool>[]>(totalPieces);
    const auto owners = std::make_unique<int[]>(totalPieces);
    for (std::int64_t g = 0; g < totalPieces; ++g) {
        delivered[g].store(false, std::memory_order_relaxed);
        owners[g] = -1;
    }
    std::atomic<std::int64_t> nextPiece{0};
    std::atomic<int> oldestBlock{0};  // every block before it is finished
    // Changed after every step that may give a waiting thread work: a piece
    // claimed, delivered or written, a block finished.
    std::atomic<std::uint32_t> progress{0};
    const auto announce = [&] {
        progress.fetch_add(1, std::memory_order_release);
        progress.notify_all();
    };

    const auto blockOf = [&](std::int64_t g) {
        return static_cast<int>(std::upper_bound(pieceStart.begin(), pieceStart.end(), g) -
                                pieceStart.begin() - 1);
    };
    const auto slotFree = [&](int b) {
        return b < kRingSlots ||
               written[b - kRingSlots].load(std::memory_order_acquire) == piecesOf(b - kRingSlots);
    };

    vorlanix::threads::runOnThreads(threads, [&](const int thread) {
        int spareBlock = -1;  // the block whose terms this thread's spare buffer holds

        // Computes piece g of block b into the owner's place and delivers
        // it unless another copy was first; tells whether it was.
        const auto computePiece = [&](std::int64_t g, int b, int owner) {
            compute(g, b, thread, owner);
            if (delivered[g].exchange(true, std::memory_order_acq_rel)) return false;
            owners[g] = owner;
            deliver(g, b, thread);
            computed[b].fetch_add(1, std::memory_order_release);
            announce();
            return true;
        };
        // The claimant's copy, straight into the ring, unless a rescuer's
        // was delivered already.
        const auto computeClaimed = [&](std::int64_t g, int b) {
            if (!delivered[g].load(std::memory_order_acquire)) {
                if (beforePiece) beforePiece(thread, g);
                computePiece(g, b, -1);
            }
            written[b].fetch_add(1, std::memory_order_release);
            announce();
        };
        const auto rescue = [&](std::int64_t g, int b) {
            if (computePiece(g, b, thread)) {
                spareBlock = b;
                rescues.fetch_add(1, std::memory_order_relaxed);
            }
        };

        std::int64_t held = -1;  // a claimed piece whose block could not start yet
        int idleRounds = 0;
        vorlanix::threads::IdleWait idle;
        for (;;) {
            const std::uint32_t seen = progress.load(std::memory_order_acquire);
            const int oldest = oldestBlock.load(std::memory_order_acquire);
            if (oldest == blocks) break;
            const std::int64_t oldestPieces = piecesOf(oldest);
            bool worked = false;
            // The ordered additions first: every later block waits for them.
            if (computed[oldest].load(std::memory_order_acquire) == oldestPieces) {
                const int count = items(oldest);
                if (taken[oldest].load(std::memory_order_relaxed) < count) {
                    const int item = taken[oldest].fetch_add(1, std::memory_order_relaxed);
                    if (item < count) {
                        orderedItem(oldest, item, owners.get());
                        if (finished[oldest].fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                            oldestBlock.store(oldest + 1, std::memory_order_release);
                            announce();
                        }
                        worked = true;
                    }
                }
            }
            if (!worked) {
                if (held < 0 && nextPiece.load(std::memory_order_relaxed) < totalPieces) {
                    held = nextPiece.fetch_add(1, std::memory_order_relaxed);
                    // A claimed piece may need a rescue if its claimant
                    // loses its core: a waiting thread must look again.
                    announce();
                }
                if (held >= totalPieces) held = -1;
                if (held >= 0) {
                    const int b = blockOf(held);
                    if (b < oldest + kWindow && slotFree(b)) {
                        computeClaimed(held, b);
                        held = -1;
                        worked = true;
                    }
                }
            }
            // Everything waits for the oldest block: after a moment, compute
            // one of its missing pieces too, if the spare buffer is free.
            if (!worked && idleRounds >= kPatience && spareBlock < oldest &&
                computed[oldest].load(std::memory_order_acquire) < oldestPieces) {
                const std::int64_t claimed = nextPiece.load(std::memory_order_relaxed);
                for (std::int64_t g = pieceStart[oldest]; g < pieceStart[oldest + 1] && g < claimed;
                     ++g) {
                    if (g != held && !delivered[g].load(std::memory_order_acquire)) {
                        rescue(g, oldest);
                        worked = true;
                        break;
                    }
                }
            }
            // Nothing ready: spin briefly, then block until another thread
            // makes progress, which leaves the core idle for the kernel to
            // run a delayed thread of ours there.
            if (worked) {
                idleRounds = 0;
                idle.reset();
            } else {
                ++idleRounds;
                idle.rest(progress, seen);
            }
        }
    });
}

// The terms of the pairs [begin, end) of the block into terms[0 ... end-begin-1].
template <int metric>
void energyTerms(const double* x, const Block& block, std::int64_t begin, std::int64_t end,
                 double* terms) {
    forPairs(block, begin, end, [&](int i, int jBegin, int jEnd, std::int64_t offset) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        double* out = terms + (offset - begin);
        for (int j = jBegin; j < jEnd; ++j) {
            if (((j - jBegin) & 7) == 0) prefetchForWriting(out + (j - jBegin));
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            out[j - jBegin] = energyTerm<metric>(p.d2);
        }
    });
}

template <int metric>
double sumEnergyTerms(const double* terms, std::int64_t count, double f) {
    for (std::int64_t t = 0; t < count; ++t) f = addEnergyTerm<metric>(f, terms[t]);
    return f;
}

template <int metric>
double energyInBlocks(const double* x, PairWorkspace& w) {
    const BlockLayout& rows = w.rows;
    const std::size_t capacity = rows.blockCapacity;
    const std::int64_t chunk = termChunk(rows.pointCount);
    const auto pieceRange = [&](std::int64_t g, int b) {
        const std::int64_t begin = (g - rows.pieceStart[b]) * chunk;
        return std::make_pair(begin, std::min(Block(rows, b).pairs, begin + chunk));
    };
    // Where the terms of piece g of block b live.
    const auto termsOf = [&](std::int64_t g, int b, int owner) {
        return owner < 0 ? w.terms.data() + (b % kRingSlots) * capacity + pieceRange(g, b).first
                         : w.spare.data() + owner * chunk;
    };
    double f = 0.0;
    runBlocks(
        rows.threads, rows.pieceStart, w.beforePiece, w.rescueCount,
        [&](std::int64_t g, int b, int, int owner) {
            const auto [begin, end] = pieceRange(g, b);
            energyTerms<metric>(x, Block(rows, b), begin, end, termsOf(g, b, owner));
        },
        [](std::int64_t, int, int) {},
        [](int) { return 1; },
        [&](int b, int, const int* owners) {
            for (std::int64_t g = rows.pieceStart[b]; g < rows.pieceStart[b + 1]; ++g) {
                const auto [begin, end] = pieceRange(g, b);
                f = sumEnergyTerms<metric>(termsOf(g, b, owners[g]), end - begin, f);
            }
        });
    return f;
}

// --- The gradient: blocks of whole columns.
//
// Column k holds the pairs (i, k), i < k, which bring entry k its whole first
// part, in increasing i. So the thread that computes a column also adds up
// that part as it goes (the sums start from zero, nothing comes before them)
// and only the terms for the other point of each pair, P and (R - Q)/D of
// entry i, go through the ring. Entry i takes those from the columns j > i in
// increasing j, that is block after block and within a block column after
// column, after its own column's sums: the ordered additions of a block split
// by entries into independent pieces that read the columns side by side.

// Pairs in the columns before column k.
std::int64_t columnStart(std::int64_t k) { return k * (k - 1) / 2; }

// Entries per ordered item of the gradient.
constexpr int kGradientEntryChunk = 256;

// The columns kBegin ... kEnd-1: the terms P and (R - Q)/D of the pair (i, k)
// into longitudeTerms and latitudeTerms at its offset from the first pair of
// column kBegin, and the sums of each column's own entry into columnSums[0]
// (longitude) and columnSums[1] (latitude) by column from the first.
template <int metric>
void columnTerms(const double* x, int kBegin, int kEnd, double* longitudeTerms,
                 double* latitudeTerms, double* const* columnSums) {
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
            const double d = gradientDenominator<metric>(p.d2);
            const double pl = std::sin(p.dLongitude) * (p.a + p.b) / d;
            longitudeSum = pl + longitudeSum;
            longitudeTerms[t] = pl;
            const double q = std::sin(p.dLatitude) * (1 + p.c);
            const double r = std::sin(p.sLatitude) * (1 - p.c);
            latitudeSum = (r + q) / d + latitudeSum;
            latitudeTerms[t] = (r - q) / d;
        }
        columnSums[0][k - kBegin] = longitudeSum;
        columnSums[1][k - kBegin] = latitudeSum;
    }
}

// Adds the terms of the columns kBegin ... kEnd-1, stored from the first pair
// of column kBegin on, to the entries iBegin ... iEnd-1, column after column.
// The entries are independent, so they are added two at a time (the same
// additions, each in its own order).
void addColumnTerms(int kBegin, int kEnd, int iBegin, int iEnd, const double* longitudeTerms,
                    const double* latitudeTerms, double* __restrict longitudeSums,
                    double* __restrict latitudeSums) {
    for (int k = std::max(kBegin, iBegin + 1); k < kEnd; ++k) {
        const std::int64_t base = columnStart(k) - columnStart(kBegin);
        const double* __restrict p = longitudeTerms + base;
        const double* __restrict q = latitudeTerms + base;
        const int iStop = std::min(iEnd, k);
#pragma omp simd
        for (int i = iBegin; i < iStop; ++i) {
            longitudeSums[i] = longitudeSums[i] - p[i];
            latitudeSums[i] = q[i] + latitudeSums[i];
        }
    }
}

template <int metric>
void gradientInBlocks(const double* x, double* gradient, PairWorkspace& w) {
    const BlockLayout& columns = w.columns;
    const int n = columns.pointCount;
    const std::size_t capacity = columns.blockCapacity;
    const std::size_t pieceCapacity = w.pieceCapacity;
    const std::size_t pieceColumns = w.pieceColumnCapacity;
    // Per thread: the column sums of its latest piece.
    const auto sums = [&](int thread, int kind) {
        return w.columnSums.data() + (2 * thread + kind) * pieceColumns;
    };
    // Where the terms of piece g of block b live, P (kind 0) or (R - Q)/D
    // (kind 1): in the ring at the piece's offset in the block's slot, or in
    // the owner's spare buffer (both kinds of one piece).
    const auto termsOf = [&](std::int64_t g, int b, int owner, int kind) {
        if (owner >= 0) return w.spare.data() + (2 * owner + kind) * pieceCapacity;
        double* ring = kind == 0 ? w.longitudeTerms.data() : w.firstLatitudeTerms.data();
        return ring + (b % kRingSlots) * capacity +
               (columnStart(w.pieceColumns[g]) - columnStart(columns.bounds[b]));
    };
    const auto entries = [&](int b) { return columns.bounds[b + 1] - 1; };
    runBlocks(
        columns.threads, columns.pieceStart, w.beforePiece, w.rescueCount,
        [&](std::int64_t g, int b, int thread, int owner) {
            double* columnSums[2] = {sums(thread, 0), sums(thread, 1)};
            columnTerms<metric>(x, w.pieceColumns[g], w.pieceColumns[g + 1],
                                termsOf(g, b, owner, 0), termsOf(g, b, owner, 1), columnSums);
        },
        [&](std::int64_t g, int, int thread) {
            const int kBegin = w.pieceColumns[g];
            const int columns = w.pieceColumns[g + 1] - kBegin;
            std::copy(sums(thread, 0), sums(thread, 0) + columns, w.longitudeSums.data() + kBegin);
            std::copy(sums(thread, 1), sums(thread, 1) + columns, w.latitudeSums.data() + kBegin);
        },
        [&](int b) {
            return std::max(1, (entries(b) + kGradientEntryChunk - 1) / kGradientEntryChunk);
        },
        [&](int b, int item, const int* owners) {
            const int iBegin = item * kGradientEntryChunk;
            const int iEnd = std::min(entries(b), iBegin + kGradientEntryChunk);
            for (std::int64_t g = columns.pieceStart[b]; g < columns.pieceStart[b + 1]; ++g)
                addColumnTerms(w.pieceColumns[g], w.pieceColumns[g + 1], iBegin, iEnd,
                               termsOf(g, b, owners[g], 0), termsOf(g, b, owners[g], 1),
                               w.longitudeSums.data(), w.latitudeSums.data());
        });
    for (int k = 0; k < n; ++k) {
        gradient[2 * k] = w.longitudeSums[k];
        gradient[2 * k + 1] = w.latitudeSums[k];
    }
}

int threadsFor(int n, vorlanix::threads::WorkKind kind) {
    return vorlanix::threads::threadsForWork(static_cast<std::size_t>(pairCount(n)), kind);
}

template <int metric>
double energyFor(const double* x, int n, PairWorkspace& w) {
    const int threads = threadsFor(n, vorlanix::threads::WorkKind::pairEnergy);
    if (threads == 1 || n < 2) return energyInOrder<metric>(x, n);
    w.prepareRows(n, threads);
    return energyInBlocks<metric>(x, w);
}

template <int metric>
void gradientFor(const double* x, int n, double* gradient, PairWorkspace& w) {
    const int threads = threadsFor(n, vorlanix::threads::WorkKind::pairGradient);
    if (threads == 1 || n < 2) {
        gradientInOrder<metric>(x, n, gradient);
        return;
    }
    w.prepareColumns(n, threads);
    gradientInBlocks<metric>(x, gradient, w);
}
}  // namespace

namespace {
// Lays the lines 0 ... count-1 (rows or columns) out in blocks of about
// kRowsPerThread * threads * count pairs each, pairsBefore(l) being the pairs
// in the lines before line l. addPieces(first, end) appends the pieces of the
// block of lines first ... end-1 and returns their number.
template <typename PairsBefore, typename AddPieces>
void layBlocks(BlockLayout& layout, int count, int threads, PairsBefore pairsBefore,
               AddPieces addPieces) {
    layout.pointCount = count;
    layout.threads = threads;
    const std::int64_t target =
        std::max<std::int64_t>(1, kRowsPerThread * threads * std::int64_t{count});
    layout.bounds.assign(1, 0);
    layout.pieceStart.assign(1, 0);
    layout.blockCapacity = 0;
    int first = 0;
    for (int line = 0; line < count; ++line) {
        const std::int64_t pairs = pairsBefore(line + 1) - pairsBefore(first);
        if (pairs >= target || line + 1 == count) {
            layout.blockCapacity = std::max(layout.blockCapacity, static_cast<std::size_t>(pairs));
            layout.bounds.push_back(line + 1);
            layout.pieceStart.push_back(layout.pieceStart.back() + addPieces(first, line + 1));
            first = line + 1;
        }
    }
}
}  // namespace

void PairWorkspace::prepareRows(int count, int threadCount) {
    if (rows.isFor(count, threadCount)) return;
    const std::int64_t chunk = termChunk(count);
    const auto pairsBefore = [count](std::int64_t i) { return rowStart(count, i); };
    layBlocks(rows, count, threadCount, pairsBefore, [&](int first, int end) {
        const std::int64_t pairs = pairsBefore(end) - pairsBefore(first);
        return (pairs + chunk - 1) / chunk;
    });
    terms.resize(std::max(terms.size(), kRingSlots * rows.blockCapacity));
    spare.resize(std::max(spare.size(), static_cast<std::size_t>(threadCount * chunk)));
}

void PairWorkspace::prepareColumns(int count, int threadCount) {
    if (columns.isFor(count, threadCount)) return;
    const std::int64_t chunk = termChunk(count);
    pieceColumns.assign(1, 0);
    pieceCapacity = 0;
    pieceColumnCapacity = 0;
    // A piece takes whole columns until it holds at least `chunk` pairs or
    // its block ends.
    layBlocks(columns, count, threadCount, columnStart, [&](int first, int end) {
        long long pieces = 0;
        int pieceBegin = first;
        for (int k = first; k < end; ++k) {
            const std::int64_t pairs = columnStart(k + 1) - columnStart(pieceBegin);
            if (pairs >= chunk || k + 1 == end) {
                pieceCapacity = std::max(pieceCapacity, static_cast<std::size_t>(pairs));
                pieceColumnCapacity =
                    std::max(pieceColumnCapacity, static_cast<std::size_t>(k + 1 - pieceBegin));
                pieceColumns.push_back(k + 1);
                pieceBegin = k + 1;
                ++pieces;
            }
        }
        return pieces;
    });
    const std::size_t ring = kRingSlots * columns.blockCapacity;
    for (auto* buffer : {&longitudeTerms, &firstLatitudeTerms})
        buffer->resize(std::max(buffer->size(), ring));
    spare.resize(std::max(spare.size(), threadCount * 2 * pieceCapacity));
    columnSums.resize(std::max(columnSums.size(), threadCount * 2 * pieceColumnCapacity));
    for (auto* sums : {&longitudeSums, &latitudeSums})
        sums->resize(std::max(sums->size(), static_cast<std::size_t>(count)));
}

double parallelEnergy(const double* x, int pointCount, int metric, PairWorkspace& workspace) {
    switch (metric) {
        case 0: return energyFor<0>(x, pointCount, workspace);
        case 1: return energyFor<1>(x, pointCount, workspace);
        default: return energyFor<2>(x, pointCount, workspace);
    }
}

void parallelGradient(const double* x, int pointCount, int metric, double* gradient,
                      PairWorkspace& workspace) {
    switch (metric) {
        case 0: gradientFor<0>(x, pointCount, gradient, workspace); break;
        case 1: gradientFor<1>(x, pointCount, gradient, workspace); break;
        default: gradientFor<2>(x, pointCount, gradient, workspace); break;
    }
}
