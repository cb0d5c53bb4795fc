#pragma once

#include <functional>
#include <memory>

// The pair energies and their gradient on the threads that the thread rule
// (threads/threadRule.h) gives them, bit for bit equal to sequentialEnergy
// and sequentialGradient (sphere/energy.h) for every thread count.
//
// Only the order of the additions is fixed, not where a pair's terms are
// computed. So the pairs are taken in blocks (sphere/blockLayout.h): the
// threads compute the terms of a block (the cosines, sines and logarithms,
// the expensive part) into a ring of buffers, and the running sums take the
// buffered terms of each block in exactly the sequential order, block after
// block. The ring holds a few blocks, a bounded number of pairs proportional
// to Np x threads, never all Np^2/2 of them.
//
// The energy's blocks are whole rows, in the order of its one running sum.
// The gradient's blocks are whole columns: entry k first takes the pairs of
// its own column (i, k), i < k, in increasing i, from zero, so the thread
// that computes column k also adds up that part as it goes, and only the
// terms for the other point of each pair (two values a pair) travel through
// the ring to the entries i < k, which take them column after column.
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
class PairWorkspace {
public:
    PairWorkspace();
    ~PairWorkspace();
    PairWorkspace(PairWorkspace&&) noexcept;
    PairWorkspace& operator=(PairWorkspace&&) noexcept;

    // Pieces of terms whose copy that counted was computed again by an idle
    // thread, because the thread that had claimed them had not delivered
    // them in time, since the workspace was made.
    long long rescues() const;

    // Called by the thread that claimed a piece of terms just before it
    // computes it; the tests hold a thread back there, as a busy machine
    // would, so that its copy comes late.
    std::function<void(int thread, long long piece)> beforePiece;

    struct Buffers;  // sphere/parallelEnergy.cpp

private:
    std::unique_ptr<Buffers> buffers_;

    friend double parallelEnergy(const double*, int, int, PairWorkspace&);
    friend void parallelGradient(const double*, int, int, double*, PairWorkspace&);
};

// The energy with metric 0 (L), 1 (H) or 2 (G), as sequentialEnergy.
double parallelEnergy(const double* x, int pointCount, int metric, PairWorkspace& workspace);

// The gradient into gradient[0 ... 2 pointCount - 1], as sequentialGradient.
void parallelGradient(const double* x, int pointCount, int metric, double* gradient,
                      PairWorkspace& workspace);
