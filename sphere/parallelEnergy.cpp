#include "sphere/parallelEnergy.h"

#include "sphere/energy.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

namespace {
// A block holds about this many full rows (columns) per thread, and the ring this many
// blocks: enough work in flight that a thread delayed by a time slice holds
// up nobody for long, and few enough pairs that the buffers stay in the
// shared cache on their way from the threads that compute the terms to the
// running sums.
constexpr std::int64_t kRowsPerThread = 1;
constexpr int kRingSlots = 4;
// Pairs per work item of the term computation (at least).
constexpr std::int64_t kMinTermChunk = 256;
// Idle rounds of a thread before it sleeps, and before it computes a piece
// that another thread holds.
constexpr int kSpinRounds = 4096;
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
    Block(const PairWorkspace& w, int b) : Block(w.pointCount, w.blockRows[b], w.blockRows[b + 1]) {}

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
// Block b has the pieces of term computation chunkStart[b] ... chunkStart[b +
// 1] - 1, numbered over all blocks. compute(g, b, thread) computes piece g
// into that thread's own scratch; deliver(g, b, thread) copies it from there
// into the ring slot b % kRingSlots (and wherever else the piece's results
// go); orderedItem(b, item, slot) is one of items(b) >= 1 independent pieces
// of block b's ordered additions, reading the block's terms from ring slot
// `slot`; they must follow those of block b-1 and the terms of block b.
//
// Each thread takes, in this order of preference: an ordered item of the
// oldest unfinished block once its terms are complete; the next piece of
// terms if its block's slot is free (all blocks before b - kRingSlots
// finished); or, when everything else waits for the oldest block, a piece of
// that block that another thread took and has not yet delivered. That thread
// may have lost its core to another process; terms are pure functions of the
// angles, so computing them twice gives the same bits, and the first copy to
// arrive is the one delivered. Terms are computed into a thread's own scratch
// and delivered only by the winner, so a late loser never writes into a slot
// that a later block already uses.
template <typename Compute, typename Deliver, typename Items, typename OrderedItem>
void runBlocks(int threads, const std::vector<long long>& chunkStart, Compute compute,
               Deliver deliver, Items items, OrderedItem orderedItem) {
    const int blocks = static_cast<int>(chunkStart.size()) - 1;
    if (blocks <= 0) return;
    const std::int64_t totalChunks = chunkStart[blocks];
    // Per block: pieces of terms delivered, ordered items taken and done.
    const auto computed = std::make_unique<std::atomic<std::int64_t>[]>(blocks);
    const auto taken = std::make_unique<std::atomic<int>[]>(blocks);
    const auto finished = std::make_unique<std::atomic<int>[]>(blocks);
    for (int b = 0; b < blocks; ++b) {
        computed[b].store(0, std::memory_order_relaxed);
        taken[b].store(0, std::memory_order_relaxed);
        finished[b].store(0, std::memory_order_relaxed);
    }
    // Per piece: delivered into the ring.
    const auto delivered = std::make_unique<std::atomic<bool>[]>(totalChunks);
    for (std::int64_t g = 0; g < totalChunks; ++g)
        delivered[g].store(false, std::memory_order_relaxed);
    std::atomic<std::int64_t> nextChunk{0};
    std::atomic<int> oldestBlock{0};  // every block before it is finished

    const auto blockOf = [&](std::int64_t g) {
        return static_cast<int>(std::upper_bound(chunkStart.begin(), chunkStart.end(), g) -
                                chunkStart.begin() - 1);
    };

#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
        // Computes piece g of block b and delivers it unless another thread
        // was first.
        const auto computePiece = [&](std::int64_t g, int b) {
            compute(g, b, thread);
            if (delivered[g].exchange(true, std::memory_order_acq_rel)) return;
            deliver(g, b, thread);
            computed[b].fetch_add(1, std::memory_order_release);
        };

        std::int64_t held = -1;  // a claimed piece whose slot was not yet free
        int idleRounds = 0;
        for (;;) {
            const int oldest = oldestBlock.load(std::memory_order_acquire);
            if (oldest == blocks) break;
            const std::int64_t oldestPieces = chunkStart[oldest + 1] - chunkStart[oldest];
            bool worked = false;
            // The ordered additions first: every later block waits for them.
            if (computed[oldest].load(std::memory_order_acquire) == oldestPieces) {
                const int count = items(oldest);
                if (taken[oldest].load(std::memory_order_relaxed) < count) {
                    const int item = taken[oldest].fetch_add(1, std::memory_order_relaxed);
                    if (item < count) {
                        orderedItem(oldest, item, oldest % kRingSlots);
                        if (finished[oldest].fetch_add(1, std::memory_order_acq_rel) + 1 == count)
                            oldestBlock.store(oldest + 1, std::memory_order_release);
                        worked = true;
                    }
                }
            }
            if (!worked) {
                if (held < 0 && nextChunk.load(std::memory_order_relaxed) < totalChunks)
                    held = nextChunk.fetch_add(1, std::memory_order_relaxed);
                if (held >= totalChunks) held = -1;
                if (held >= 0) {
                    const int b = blockOf(held);
                    if (b < oldest + kRingSlots) {
                        computePiece(held, b);
                        held = -1;
                        worked = true;
                    }
                }
            }
            // Everything waits for the oldest block: after a moment, compute
            // one of its missing pieces too.
            if (!worked && idleRounds >= kPatience &&
                computed[oldest].load(std::memory_order_acquire) < oldestPieces) {
                const std::int64_t claimed = nextChunk.load(std::memory_order_relaxed);
                for (std::int64_t g = chunkStart[oldest]; g < chunkStart[oldest + 1] && g < claimed;
                     ++g) {
                    if (!delivered[g].load(std::memory_order_acquire)) {
                        computePiece(g, oldest);
                        worked = true;
                        break;
                    }
                }
            }
            // Nothing ready: spin briefly, then sleep, which leaves the core
            // idle for the kernel to run a delayed thread of ours there.
            if (worked) {
                idleRounds = 0;
            } else if (++idleRounds < kSpinRounds) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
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
    const std::size_t capacity = w.blockCapacity;
    const std::int64_t chunk = termChunk(w.pointCount);
    const auto pieceRange = [&](std::int64_t g, int b) {
        const std::int64_t begin = (g - w.chunkStart[b]) * chunk;
        return std::make_pair(begin, std::min(Block(w, b).pairs, begin + chunk));
    };
    double f = 0.0;
    runBlocks(
        w.threads, w.chunkStart,
        [&](std::int64_t g, int b, int thread) {
            const auto [begin, end] = pieceRange(g, b);
            energyTerms<metric>(x, Block(w, b), begin, end, w.scratch.data() + thread * chunk);
        },
        [&](std::int64_t g, int b, int thread) {
            const auto [begin, end] = pieceRange(g, b);
            const double* own = w.scratch.data() + thread * chunk;
            std::copy(own, own + (end - begin),
                      w.terms.data() + (b % kRingSlots) * capacity + begin);
        },
        [](int) { return 1; },
        [&](int b, int, int slot) {
            f = sumEnergyTerms<metric>(w.terms.data() + slot * capacity, Block(w, b).pairs, f);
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

// Piece g: the columns w.pieceColumns[g] ... w.pieceColumns[g + 1] - 1, into
// out[0] (P) and out[1] ((R - Q)/D) at the pairs' offsets from the piece's
// first pair, and the sums of each column's own entry into columnSums[0]
// (longitude) and columnSums[1] (latitude) by column from the first.
template <int metric>
void columnTerms(const double* x, int kBegin, int kEnd, double* const* out,
                 double* const* columnSums) {
    double* longitudeTerms = out[0];
    double* latitudeTerms = out[1];
    std::int64_t t = 0;
    for (int k = kBegin; k < kEnd; ++k) {
        const double longitudeK = x[2 * k];
        const double latitudeK = x[2 * k + 1];
        double longitudeSum = 0.0;
        double latitudeSum = 0.0;
        for (int i = 0; i < k; ++i, ++t) {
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

// Adds the terms of the block's columns k0 ... k1-1 to the entries iBegin ...
// iEnd-1, column after column; the terms of the pair (i, k) sit at
// columnOffset(k) + i.
void addColumnTerms(int k0, int k1, int iBegin, int iEnd, const double* longitudeTerms,
                    const double* latitudeTerms, double* longitudeSums, double* latitudeSums) {
    for (int k = std::max(k0, iBegin + 1); k < k1; ++k) {
        const std::int64_t base = columnStart(k) - columnStart(k0);
        const int iStop = std::min(iEnd, k);
        for (int i = iBegin; i < iStop; ++i) {
            longitudeSums[i] = longitudeSums[i] - longitudeTerms[base + i];
            latitudeSums[i] = latitudeTerms[base + i] + latitudeSums[i];
        }
    }
}

template <int metric>
void gradientInBlocks(const double* x, double* gradient, PairWorkspace& w) {
    const int n = w.columnPointCount;
    const std::size_t capacity = w.columnBlockCapacity;
    const std::size_t pieceCapacity = w.pieceCapacity;
    const std::size_t pieceColumns = w.pieceColumnCapacity;
    const std::size_t perThread = 2 * pieceCapacity + 2 * pieceColumns;
    const auto own = [&](int thread, int a) {
        double* base = w.scratch.data() + thread * perThread;
        return a < 2 ? base + a * pieceCapacity : base + 2 * pieceCapacity + (a - 2) * pieceColumns;
    };
    const auto entries = [&](int b) { return w.blockColumns[b + 1] - 1; };
    runBlocks(
        w.columnThreads, w.columnChunkStart,
        [&](std::int64_t g, int, int thread) {
            double* out[2] = {own(thread, 0), own(thread, 1)};
            double* sums[2] = {own(thread, 2), own(thread, 3)};
            columnTerms<metric>(x, w.pieceColumns[g], w.pieceColumns[g + 1], out, sums);
        },
        [&](std::int64_t g, int b, int thread) {
            const int kBegin = w.pieceColumns[g];
            const int kEnd = w.pieceColumns[g + 1];
            const std::int64_t pairs = columnStart(kEnd) - columnStart(kBegin);
            const std::size_t at = (b % kRingSlots) * capacity +
                                   (columnStart(kBegin) - columnStart(w.blockColumns[b]));
            std::copy(own(thread, 0), own(thread, 0) + pairs, w.longitudeTerms.data() + at);
            std::copy(own(thread, 1), own(thread, 1) + pairs, w.firstLatitudeTerms.data() + at);
            std::copy(own(thread, 2), own(thread, 2) + (kEnd - kBegin),
                      w.longitudeSums.data() + kBegin);
            std::copy(own(thread, 3), own(thread, 3) + (kEnd - kBegin),
                      w.latitudeSums.data() + kBegin);
        },
        [&](int b) {
            return std::max(1, (entries(b) + kGradientEntryChunk - 1) / kGradientEntryChunk);
        },
        [&](int b, int item, int slot) {
            const int iBegin = item * kGradientEntryChunk;
            const int iEnd = std::min(entries(b), iBegin + kGradientEntryChunk);
            addColumnTerms(w.blockColumns[b], w.blockColumns[b + 1], iBegin, iEnd,
                           w.longitudeTerms.data() + slot * capacity,
                           w.firstLatitudeTerms.data() + slot * capacity, w.longitudeSums.data(),
                           w.latitudeSums.data());
        });
    for (int k = 0; k < n; ++k) {
        gradient[2 * k] = w.longitudeSums[k];
        gradient[2 * k + 1] = w.latitudeSums[k];
    }
}

template <int metric>
double energyFor(const double* x, int n, PairWorkspace& w) {
    const int threads = omp_get_max_threads();
    if (threads == 1 || pairCount(n) < w.minParallelPairs) return energyInOrder<metric>(x, n);
    w.prepare(n, threads);
    return energyInBlocks<metric>(x, w);
}

template <int metric>
void gradientFor(const double* x, int n, double* gradient, PairWorkspace& w) {
    const int threads = omp_get_max_threads();
    if (threads == 1 || pairCount(n) < w.minParallelPairs) {
        gradientInOrder<metric>(x, n, gradient);
        return;
    }
    w.prepareColumns(n, threads);
    gradientInBlocks<metric>(x, gradient, w);
}
}  // namespace

void PairWorkspace::prepare(int count, int threadCount) {
    if (count == pointCount && threadCount == threads) return;
    pointCount = count;
    threads = threadCount;
    const std::int64_t n = count;
    const std::int64_t target = std::max<std::int64_t>(1, kRowsPerThread * threadCount * n);
    const std::int64_t chunk = termChunk(count);
    blockRows.assign(1, 0);
    chunkStart.assign(1, 0);
    blockCapacity = 0;
    std::int64_t rowsBegin = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t pairs = rowStart(n, i + 1) - rowStart(n, rowsBegin);
        if (pairs >= target || i + 1 == n) {
            blockCapacity = std::max(blockCapacity, static_cast<std::size_t>(pairs));
            blockRows.push_back(static_cast<int>(i + 1));
            chunkStart.push_back(chunkStart.back() + (pairs + chunk - 1) / chunk);
            rowsBegin = i + 1;
        }
    }
    terms.resize(std::max(terms.size(), kRingSlots * blockCapacity));
    scratch.resize(std::max(scratch.size(), static_cast<std::size_t>(threadCount * chunk)));
}

void PairWorkspace::prepareColumns(int count, int threadCount) {
    if (count == columnPointCount && threadCount == columnThreads) return;
    columnPointCount = count;
    columnThreads = threadCount;
    const std::int64_t n = count;
    const std::int64_t target = std::max<std::int64_t>(1, kRowsPerThread * threadCount * n);
    const std::int64_t chunk = termChunk(count);
    blockColumns.assign(1, 0);
    pieceColumns.assign(1, 0);
    columnChunkStart.assign(1, 0);
    columnBlockCapacity = 0;
    pieceCapacity = 0;
    pieceColumnCapacity = 0;
    std::int64_t blockBegin = 0;
    std::int64_t pieceBegin = 0;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t blockPairs = columnStart(k + 1) - columnStart(blockBegin);
        const std::int64_t piecePairs = columnStart(k + 1) - columnStart(pieceBegin);
        const bool blockEnds = blockPairs >= target || k + 1 == n;
        if (piecePairs >= chunk || blockEnds) {
            pieceCapacity = std::max(pieceCapacity, static_cast<std::size_t>(piecePairs));
            pieceColumnCapacity =
                std::max(pieceColumnCapacity, static_cast<std::size_t>(k + 1 - pieceBegin));
            pieceColumns.push_back(static_cast<int>(k + 1));
            pieceBegin = k + 1;
        }
        if (blockEnds) {
            columnBlockCapacity =
                std::max(columnBlockCapacity, static_cast<std::size_t>(blockPairs));
            blockColumns.push_back(static_cast<int>(k + 1));
            columnChunkStart.push_back(static_cast<long long>(pieceColumns.size()) - 1);
            blockBegin = k + 1;
        }
    }
    const std::size_t ring = kRingSlots * columnBlockCapacity;
    for (auto* buffer : {&longitudeTerms, &firstLatitudeTerms})
        buffer->resize(std::max(buffer->size(), ring));
    scratch.resize(std::max(scratch.size(),
                            threadCount * (2 * pieceCapacity + 2 * pieceColumnCapacity)));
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
