#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How many threads a piece of work gets: the one rule for every parallel
// loop of the program (pair evaluations, passes over the inverse Hessian,
// and any new loop that runs on threads::runOnThreads).
//
// A thread is worth starting only when its share of the work outweighs what
// handing the work over and collecting it costs, so the count grows with the
// work: the calling thread alone below a crossover, then one thread for
// every kMinShare of one-thread time, up to
//   - omp_get_max_threads() (OMP_NUM_THREADS, omp_set_num_threads, the
//     cores the process may run on), and
//   - the cores that other processes leave idle, counted from the kernel's
//     number of runnable tasks over a short window (LoadWindow): on a
//     shared machine a thread that has to share its core with another
//     process holds up every ordered step that waits for it, so the team
//     never asks for more cores than it can have. Under full load that is
//     the calling thread alone.
//     A user who sets OMP_WAIT_POLICY=active asks for dedicated cores: this
//     bound is left out then.
//
// The result only sets the speed: every parallel loop of the exact path
// gives the same bits for every thread count.

namespace vorlanix::threads {

// What the work items are; each kind has its one-thread cost per item,
// measured on the machines this runs on (bench/threadBench.cpp).
enum class WorkKind {
    pairEnergy,        // one pair of an angle-pair energy (cosines, a logarithm)
    pairGradient,      // one pair of an angle-pair gradient (cosines and sines)
    matrixProduct,     // one element of a matrix-vector product over H
    matrixCorrection,  // one element of a rank-two correction of H
};

// Threads for `items` work items of `kind`, at least 1.
int threadsForWork(std::size_t items, WorkKind kind);

// Threads for work that takes about `seconds` on one thread, at least 1: the
// same rule for work that is none of the kinds above.
int threadsForSeconds(double seconds);

// For tests and benchmarks: while an object of this type lives, the rule
// gives exactly `count` threads to all work (count >= 1), as if the work
// were large and the machine idle. Not for concurrent use.
class FixedThreads {
public:
    explicit FixedThreads(int count);
    ~FixedThreads();
    FixedThreads(const FixedThreads&) = delete;
    FixedThreads& operator=(const FixedThreads&) = delete;

private:
    int saved_;
};

// The most threads that the rule gives any work at any time, whatever the
// load: for bounds on what the threads need (their workspace's memory).
int mostThreads();

// The bound of the load part of the rule alone: the cores that other
// processes leave idle, at least 1, at most omp_get_max_threads().
int availableThreads();

// How the load part of the rule reads the machine: the lower median of the
// other tasks seen in the last `readings` readings, a reading due at most
// every `interval` nanoseconds. A momentary task shows in one reading and is
// outweighed by the others; a lasting one shows in most.
class LoadWindow {
public:
    LoadWindow(std::int64_t interval, std::size_t readings);
    bool due(std::int64_t now) const;
    void record(std::int64_t now, int others);
    int others() const;  // 0 before the first reading

private:
    std::int64_t interval_, lastReading_ = 0;
    std::size_t readings_;
    std::vector<int> seen_;
};

}  // namespace vorlanix::threads
