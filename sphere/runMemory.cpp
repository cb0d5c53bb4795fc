#include "sphere/runMemory.h"

#include <algorithm>
#include <climits>
#include <string>

#include "optim/UnconstrainedOptim.h"
#include "common/memory.h"
#include "sphere/uniS2.h"
#include "threads/threadRule.h"

namespace {
unsigned long long saturated(long double bytes) {
    return bytes >= static_cast<long double>(ULLONG_MAX) ? ULLONG_MAX
                                                         : static_cast<unsigned long long>(bytes);
}
}  // namespace

unsigned long long pairWorkspaceBytes(long long pointCount, long long threads, bool withGradient) {
    // Long double: points x threads x the ring overflows 64 bits for the
    // counts that this must refuse.
    const long double n = static_cast<long double>(pointCount);
    const long double t = static_cast<long double>(threads);
    const long double pairs = n * (n - 1) / 2;
    if (threads <= 1 || pointCount < 2) return 0;
    // The layout in sphere/blockLayout.cpp and the buffers that
    // sphere/parallelEnergy.cpp grows for it: a block is at least threads x
    // Np pairs and ends with the line that reaches that, so it holds at most
    // (threads + 1) x Np; the ring holds eight blocks, one buffer of terms
    // for the energy and two for the gradient. Each thread has a spare piece
    // (at most max(256, Np/2) + Np pairs, two values each) and the column
    // sums of one piece (2 x Np); the gradient keeps two sums an entry. The
    // layouts themselves take a few words a line.
    const long double block = std::min((t + 1) * n, pairs);
    const long double ringBuffers = withGradient ? 3 : 1;
    const long double chunk = std::max<long double>(256, n / 2);
    const long double doubles =
        8 * block * ringBuffers + t * 2 * (chunk + n) + t * 2 * n + 2 * n;
    return saturated(8 * doubles + 64 * (n + 1));
}

void requireRunMemory(long long pointCount, int method) {
    // Five vectors of 2 Np doubles, and a starting configuration's
    // temporaries of up to 2 Np more.
    const unsigned long long vectors = 7ULL * 2 * sizeof(double) * pointCount;
    const std::string points = std::to_string(pointCount) + " points";
    requireMemory(vectors, points + " need");
    const int threads = vorlanix::threads::mostThreads();
    const unsigned long long workspace =
        pairWorkspaceBytes(pointCount, threads, method != kInitMethod);
    if (workspace > 0)
        requireMemory(saturated(static_cast<long double>(vectors) + workspace),
                      points + " on " + std::to_string(threads) + " threads need");
    // The matrix of dfp and bfgs, asked for before the start is built: the
    // start and its coincidence test alone take long for such a count.
    if (method == 0 || method == 1)
        requireInverseHessianMemory(methodNames[method], 2ULL * pointCount);
}
