#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// The pair energies and their gradient on all threads of the machine, bit for
// bit equal to sequentialEnergy and sequentialGradient (sphere/energy.h) for
// every thread count.
//
// Only the order of the additions is fixed, not where a pair's terms are
// computed. So the pairs are taken in blocks: the threads compute the terms of
// a block (the cosines, sines and logarithms, the expensive part) into a ring
// of buffers, and the running sums take the buffered terms of each block in
// exactly the sequential order, block after block. The ring holds a few
// blocks, a bounded number of pairs proportional to Np x threads, never all
// Np^2/2 of them.
//
// The energy's blocks are whole rows (all pairs (i, j), j > i, of rows i0 ...
// i1-1), in the order of its one running sum. The gradient's blocks are whole
// columns (all pairs (i, k), i < k, of columns k0 ... k1-1): entry k first
// takes the pairs of its own column, in increasing i, from zero, so the
// thread that computes column k also adds up that part as it goes, and only
// the terms for the other point of each pair (two values a pair) travel
// through the ring to the entries i < k, which take them column after column.
//
// No thread ever waits for all others at a barrier: a thread takes whatever
// work is ready, the ordered additions of the oldest unfinished block first,
// otherwise the terms of a later block while the ring has room. A thread that
// loses its core to another process for a time slice holds up nobody: when
// all others wait for a piece of terms that it holds, one of them computes
// that piece as well (the same bits), and the first copy delivered counts.
//
// The workspace keeps the buffers between calls, so that an evaluation
// allocates nothing once the workspace has grown to the largest point count
// and thread count seen.
// Blocks of whole rows (for the energy) or whole columns (for the gradient)
// for one point count and thread count, and their pieces of term
// computation.
struct BlockLayout {
    int pointCount = -1;
    int threads = 0;
    // Rows (columns) of block b are bounds[b] ... bounds[b + 1] - 1; its
    // pieces are pieceStart[b] ... pieceStart[b + 1] - 1 in one numbering over
    // all blocks.
    std::vector<int> bounds;
    std::vector<long long> pieceStart;
    std::size_t blockCapacity = 0;  // most pairs in one block

    bool isFor(int count, int threadCount) const {
        return count == pointCount && threadCount == threads;
    }
};

class PairWorkspace {
public:
    // Block layouts for pointCount points and `threads` threads: rows for
    // the energy, columns for the gradient.
    void prepareRows(int pointCount, int threads);
    void prepareColumns(int pointCount, int threads);

    // Pieces of terms whose copy that counted was computed again by an idle
    // thread because the thread that claimed them had not delivered them in
    // time, since the workspace was made.
    long long rescues() const { return rescueCount.load(std::memory_order_relaxed); }
    std::atomic<long long> rescueCount{0};

    // A row block's pieces are runs of pairs of equal length. A column
    // block's are runs of whole columns: piece g holds the columns
    // pieceColumns[g] ... pieceColumns[g + 1] - 1 (the pairs (i, k), i < k,
    // of those columns k).
    BlockLayout rows;
    BlockLayout columns;
    std::vector<int> pieceColumns;
    std::size_t pieceCapacity = 0;        // most pairs in one piece of columns
    std::size_t pieceColumnCapacity = 0;  // most columns in one piece

    // The rings: block b uses the slot b % ringSlots of each buffer, a slot
    // being the block capacity. Energy: the value each pair adds. Gradient:
    // per pair (i, k) the longitude term P and the latitude term (R - Q)/D of
    // point i; and the running sums.
    std::vector<double> terms;
    std::vector<double> longitudeTerms;
    std::vector<double> firstLatitudeTerms;
    std::vector<double> longitudeSums;
    std::vector<double> latitudeSums;
    // Each thread's spare buffer, for a piece computed again (one piece of
    // terms), and the column sums of its latest piece.
    std::vector<double> spare;
    std::vector<double> columnSums;

    // Called by the thread that claimed a piece of terms just before it
    // computes it; the tests hold a thread back there, as a busy machine
    // would, so that its copy comes late.
    std::function<void(int thread, long long piece)> beforePiece;
};

// The energy with metric 0 (L), 1 (H) or 2 (G), as sequentialEnergy.
double parallelEnergy(const double* x, int pointCount, int metric, PairWorkspace& workspace);

// The gradient into gradient[0 ... 2 pointCount - 1], as sequentialGradient.
void parallelGradient(const double* x, int pointCount, int metric, double* gradient,
                      PairWorkspace& workspace);
