#include "sphere/parallelEnergy.h"

#include <omp.h>

#include <algorithm>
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

// Pairs in the rows before row i: row i holds the pairs (i, i+1) ... (i, n-1).
std::int64_t rowStart(std::int64_t n, std::int64_t i) { return i * (n - 1) - i * (i - 1) / 2; }

std::int64_t pairCount(int n) { return n < 2 ? 0 : rowStart(n, n); }

// The three cosines of a pair and its squared chord distance, in the order of
// squaredChord; sin and cos of the same argument are fused into one sincos by
// the compiler, which gives both values bit for bit.
struct PairAngles {
    double dLongitude, dLatitude, sLatitude, a, b, c, d2;
};

inline PairAngles pairAngles(double longitudeI, double latitudeI, double longitudeJ,
                             double latitudeJ) {
    PairAngles p;
    p.dLongitude = longitudeI - longitudeJ;
    p.dLatitude = latitudeI - latitudeJ;
    p.sLatitude = latitudeI + latitudeJ;
    p.a = std::cos(p.sLatitude);
    p.b = std::cos(p.dLatitude);
    p.c = std::cos(p.dLongitude);
    p.d2 = ((1 - p.c) * p.a + 2) - (1 + p.c) * p.b;
    return p;
}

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

// Runs the blocks on all threads of the workspace: computeChunk(b, begin,
// end, slot) fills the terms of the pairs [begin, end) of block b into ring
// slot `slot`; orderedItem(b, item, slot) is one of items(b) independent
// pieces of block b's ordered additions, which must follow those of block
// b-1 and the terms of block b. Each thread takes, in this order of
// preference: an ordered item of the oldest unfinished block once its terms
// are complete, or the next piece of term computation if its block's slot is
// free (all blocks before b - kRingSlots finished), or else waits a moment.
template <typename ComputeChunk, typename Items, typename OrderedItem>
void runBlocks(PairWorkspace& w, ComputeChunk computeChunk, Items items,
               OrderedItem orderedItem) {
    const int blocks = static_cast<int>(w.blockRows.size()) - 1;
    const std::int64_t totalChunks = w.chunkStart[blocks];
    const std::int64_t chunk = termChunk(w.pointCount);
    // Per block: pieces of terms done, ordered items taken and done.
    const auto computed = std::make_unique<std::atomic<std::int64_t>[]>(blocks);
    const auto taken = std::make_unique<std::atomic<int>[]>(blocks);
    const auto finished = std::make_unique<std::atomic<int>[]>(blocks);
    for (int b = 0; b < blocks; ++b) {
        computed[b].store(0, std::memory_order_relaxed);
        taken[b].store(0, std::memory_order_relaxed);
        finished[b].store(0, std::memory_order_relaxed);
    }
    std::atomic<std::int64_t> nextChunk{0};
    std::atomic<int> oldestBlock{0};  // every block before it is finished

#pragma omp parallel num_threads(w.threads)
    {
        std::int64_t held = -1;  // a claimed piece whose slot was not yet free
        int idleRounds = 0;
        for (;;) {
            const int oldest = oldestBlock.load(std::memory_order_acquire);
            if (oldest == blocks) break;
            bool worked = false;
            // The ordered additions first: every later block waits for them.
            if (computed[oldest].load(std::memory_order_acquire) ==
                w.chunkStart[oldest + 1] - w.chunkStart[oldest]) {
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
                    const int b = static_cast<int>(
                        std::upper_bound(w.chunkStart.begin(), w.chunkStart.end(), held) -
                        w.chunkStart.begin() - 1);
                    if (b < oldest + kRingSlots) {
                        const Block block(w, b);
                        const std::int64_t begin = (held - w.chunkStart[b]) * chunk;
                        computeChunk(b, begin, std::min(block.pairs, begin + chunk),
                                     b % kRingSlots);
                        computed[b].fetch_add(1, std::memory_order_release);
                        held = -1;
                        worked = true;
                    }
                }
            }
            // Nothing ready: spin briefly, then sleep, which leaves the core
            // idle for the kernel to run a delayed thread of ours there.
            if (worked) {
                idleRounds = 0;
            } else if (++idleRounds < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
}

template <int metric>
void energyTerms(const double* x, const Block& block, std::int64_t begin, std::int64_t end,
                 double* terms) {
    forPairs(block, begin, end, [&](int i, int jBegin, int jEnd, std::int64_t offset) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        double* out = terms + offset - jBegin;
        for (int j = jBegin; j < jEnd; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            out[j] = energyTerm<metric>(p.d2);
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
        w,
        [&](int b, std::int64_t begin, std::int64_t end, int slot) {
            energyTerms<metric>(x, Block(w, b), begin, end, w.terms.data() + slot * capacity);
        },
        [](int) { return 1; },
        [&](int b, int, int slot) {
            f = sumEnergyTerms<metric>(w.terms.data() + slot * capacity, Block(w, b).pairs, f);
        });
    return f;
}

template <int metric>
void gradientTerms(const double* x, const Block& block, std::int64_t begin, std::int64_t end,
                   std::size_t slotOffset, PairWorkspace& w) {
    forPairs(block, begin, end, [&](int i, int jBegin, int jEnd, std::int64_t offset) {
        const double longitudeI = x[2 * i];
        const double latitudeI = x[2 * i + 1];
        const std::size_t at = slotOffset + offset - jBegin;
        double* longitudeTerms = w.longitudeTerms.data() + at;
        double* firstLatitudeTerms = w.firstLatitudeTerms.data() + at;
        double* secondLatitudeTerms = w.secondLatitudeTerms.data() + at;
        for (int j = jBegin; j < jEnd; ++j) {
            const PairAngles p = pairAngles(longitudeI, latitudeI, x[2 * j], x[2 * j + 1]);
            const double d = gradientDenominator<metric>(p.d2);
            longitudeTerms[j] = std::sin(p.dLongitude) * (p.a + p.b) / d;
            const double q = std::sin(p.dLatitude) * (1 + p.c);
            const double r = std::sin(p.sLatitude) * (1 - p.c);
            firstLatitudeTerms[j] = (r - q) / d;
            secondLatitudeTerms[j] = (r + q) / d;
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
        const double* longitudeColumn = longitudeTerms + base;
        const double* latitudeColumn = secondLatitudeTerms + base;
        for (int k = std::max(kBegin, i + 1); k < kEnd; ++k) {
            longitudeSums[k] = longitudeColumn[k] + longitudeSums[k];
            latitudeSums[k] = latitudeColumn[k] + latitudeSums[k];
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
        w,
        [&](int b, std::int64_t begin, std::int64_t end, int slot) {
            gradientTerms<metric>(x, Block(w, b), begin, end, slot * capacity, w);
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
