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
// A block holds about this many full rows per thread, and the ring this many
// blocks: enough work in flight that a thread delayed by a time slice holds
// up nobody for long, and few enough pairs that the buffers stay in the
// shared cache on their way from the threads that compute the terms to the
// running sums.
constexpr std::int64_t kRowsPerThread = 1;
constexpr int kRingSlots = 4;
// Pairs per work item of the term computation, and entries per work item of
// the gradient's ordered additions.
constexpr std::int64_t kMinTermChunk = 256;
constexpr int kEntryChunk = 512;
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

// Runs the blocks on all threads of the workspace.
//
// computeChunk(b, begin, end, out) computes the terms of the pairs [begin,
// end) of block b into out[a][0 ... end-begin-1] for each of the `arrays`
// term arrays, whose ring buffers are ring[a]; orderedItem(b, item, slot) is one of items(b) independent
// pieces of block b's ordered additions, reading the block's terms from ring
// slot `slot`; they must follow those of block b-1 and the terms of block b.
//
// Each thread takes, in this order of preference: an ordered item of the
// oldest unfinished block once its terms are complete; the next piece of
// terms if its block's slot is free (all blocks before b - kRingSlots
// finished); or, when everything else waits for the oldest block, a piece of
// that block that another thread took and has not yet delivered. That thread
// may have lost its core to another process; terms are pure functions of the
// angles, so computing them twice gives the same bits, and the first copy to
// arrive is the one delivered. Terms are computed into a thread's own scratch
// and copied into the ring only by the winner, so a late loser never writes
// into a slot that a later block already uses.
template <typename ComputeChunk, typename Items, typename OrderedItem>
void runBlocks(PairWorkspace& w, std::array<double*, 3> ring, int arrays,
               ComputeChunk computeChunk, Items items, OrderedItem orderedItem) {
    const int blocks = static_cast<int>(w.blockRows.size()) - 1;
    const std::int64_t totalChunks = w.chunkStart[blocks];
    const std::int64_t chunk = termChunk(w.pointCount);
    const std::size_t capacity = w.blockCapacity;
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
        return static_cast<int>(
            std::upper_bound(w.chunkStart.begin(), w.chunkStart.end(), g) -
            w.chunkStart.begin() - 1);
    };

#pragma omp parallel num_threads(w.threads)
    {
        double* scratch[3];
        for (int a = 0; a < 3; ++a)
            scratch[a] = w.scratch.data() +
                         (static_cast<std::size_t>(omp_get_thread_num()) * 3 + a) * chunk;
        // Computes piece g of block b and delivers it unless another thread
        // was first.
        const auto computePiece = [&](std::int64_t g, int b) {
            const Block block(w, b);
            const std::int64_t begin = (g - w.chunkStart[b]) * chunk;
            const std::int64_t end = std::min(block.pairs, begin + chunk);
            computeChunk(b, begin, end, scratch);
            if (delivered[g].exchange(true, std::memory_order_acq_rel)) return;
            const std::size_t at = (b % kRingSlots) * capacity + begin;
            for (int a = 0; a < arrays; ++a)
                std::copy(scratch[a], scratch[a] + (end - begin), ring[a] + at);
            computed[b].fetch_add(1, std::memory_order_release);
        };

        std::int64_t held = -1;  // a claimed piece whose slot was not yet free
        int idleRounds = 0;
        for (;;) {
            const int oldest = oldestBlock.load(std::memory_order_acquire);
            if (oldest == blocks) break;
            const std::int64_t oldestPieces = w.chunkStart[oldest + 1] - w.chunkStart[oldest];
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
                for (std::int64_t g = w.chunkStart[oldest];
                     g < w.chunkStart[oldest + 1] && g < claimed; ++g) {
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
    double f = 0.0;
    runBlocks(
        w, {w.terms.data(), nullptr, nullptr}, 1,
        [&](int b, std::int64_t begin, std::int64_t end, double* const* out) {
            energyTerms<metric>(x, Block(w, b), begin, end, out[0]);
        },
        [](int) { return 1; },
        [&](int b, int, int slot) {
            f = sumEnergyTerms<metric>(w.terms.data() + slot * capacity, Block(w, b).pairs, f);
        });
    return f;
}

// The three terms of the pairs [begin, end) of the block into out[0], out[1]
// and out[2] at 0 ... end-begin-1: P, (R - Q)/D and (R + Q)/D.
template <int metric>
void gradientTerms(const double* x, const Block& block, std::int64_t begin, std::int64_t end,
                   double* const* out) {
    forPairs(block, begin, end, [&](int i, int jBegin, int jEnd, std::int64_t offset) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        const std::int64_t at = offset - begin;
        double* longitudeTerms = out[0] + at;
        double* firstLatitudeTerms = out[1] + at;
        double* secondLatitudeTerms = out[2] + at;
        for (int j = jBegin; j < jEnd; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            const double d = gradientDenominator<metric>(p.d2);
            longitudeTerms[j - jBegin] = std::sin(p.dLongitude) * (p.a + p.b) / d;
            const double q = std::sin(p.dLatitude) * (1 + p.c);
            const double r = std::sin(p.sLatitude) * (1 - p.c);
            firstLatitudeTerms[j - jBegin] = (r - q) / d;
            secondLatitudeTerms[j - jBegin] = (r + q) / d;
        }
    });
}

// Adds the block's terms to the entries kBegin ... kEnd-1 in the sequential
// order. Entry k takes one term from each row i < k (the pair (i, k)) and
// then the terms of its own row k; no row after k touches it.
void addGradientTerms(const Block& block, int kBegin, int kEnd, std::size_t slotOffset,
                      PairWorkspace& w) {
    const double* longitudeTerms = w.longitudeTerms.data() + slotOffset;
    const double* firstLatitudeTerms = w.firstLatitudeTerms.data() + slotOffset;
    const double* secondLatitudeTerms = w.secondLatitudeTerms.data() + slotOffset;
    double* longitudeSums = w.longitudeSums.data();
    double* latitudeSums = w.latitudeSums.data();
    const int n = block.n;
    for (int i = block.i0; i < block.i1; ++i) {
        // Terms of the pair (i, j) sit at base + j.
        const std::int64_t base = block.rowOffset(i) - (i + 1);
        if (i >= kBegin && i < kEnd) {
            double longitudeSum = longitudeSums[i];
            double latitudeSum = latitudeSums[i];
            for (int j = i + 1; j < n; ++j) {
                longitudeSum = longitudeSum - longitudeTerms[base + j];
                latitudeSum = firstLatitudeTerms[base + j] + latitudeSum;
            }
            longitudeSums[i] = longitudeSum;
            latitudeSums[i] = latitudeSum;
        }
        const int kFirst = std::max(kBegin, i + 1);
        if (kFirst >= kEnd) continue;
        const double* longitudeColumn = longitudeTerms + (base + kFirst);
        const double* latitudeColumn = secondLatitudeTerms + (base + kFirst);
        for (int k = kFirst; k < kEnd; ++k) {
            longitudeSums[k] = longitudeColumn[k - kFirst] + longitudeSums[k];
            latitudeSums[k] = latitudeColumn[k - kFirst] + latitudeSums[k];
        }
    }
}

template <int metric>
void gradientInBlocks(const double* x, double* gradient, PairWorkspace& w) {
    const int n = w.pointCount;
    const std::size_t capacity = w.blockCapacity;
    std::fill(w.longitudeSums.begin(), w.longitudeSums.begin() + n, 0.0);
    std::fill(w.latitudeSums.begin(), w.latitudeSums.begin() + n, 0.0);
    // Ordered items of a block: each of its rows alone (that row's own entry
    // takes a long running sum over the row), then the later entries in
    // chunks.
    const auto items = [&](int b) {
        const Block block(w, b);
        return block.i1 - block.i0 + (n - block.i1 + kEntryChunk - 1) / kEntryChunk;
    };
    runBlocks(
        w, {w.longitudeTerms.data(), w.firstLatitudeTerms.data(), w.secondLatitudeTerms.data()},
        3,
        [&](int b, std::int64_t begin, std::int64_t end, double* const* out) {
            gradientTerms<metric>(x, Block(w, b), begin, end, out);
        },
        items,
        [&](int b, int item, int slot) {
            const Block block(w, b);
            const int rows = block.i1 - block.i0;
            if (item < rows) {
                addGradientTerms(block, block.i0 + item, block.i0 + item + 1, slot * capacity, w);
            } else {
                const int kBegin = block.i1 + (item - rows) * kEntryChunk;
                addGradientTerms(block, kBegin, std::min(n, kBegin + kEntryChunk),
                                 slot * capacity, w);
            }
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
    w.prepare(n, threads);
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
    const std::size_t ring = kRingSlots * blockCapacity;
    for (auto* buffer : {&terms, &longitudeTerms, &firstLatitudeTerms, &secondLatitudeTerms})
        buffer->resize(std::max(buffer->size(), ring));
    scratch.resize(std::max(scratch.size(),
                            static_cast<std::size_t>(3 * threadCount * chunk)));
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
