#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Pieces of work that wait for others, run on the program's team
// (threads/team.h): in place of one round of the threads per level of a
// tree, where the few large pieces of a round leave most threads idle while
// the next round waits.
//
// Which thread runs a piece, and when, depends on the machine; what each
// piece computes must not (each touches only what belongs to it, after the
// pieces it waits for), so that the results do not depend on the threads.

namespace vorlanix::threads {

class TaskGraph {
public:
    // A new piece, its index the count before it.
    std::size_t add();
    // `after` starts once `before` has returned.
    void precede(std::size_t before, std::size_t after);
    std::size_t size() const { return successors_.size(); }

    // Runs task(t) for every piece, each after every piece it waits for, on
    // up to `threads` threads; of the pieces ready at once, the lowest index
    // first (so that a graph lists first what lies on its longest chain).
    // The work must not throw.
    void run(int threads, const std::function<void(std::size_t)>& task) const;

    // The heaviest chain of pieces, each piece weighing weight[t]: the
    // least time a run can take on any count of threads.
    std::size_t longestChain(const std::vector<std::size_t>& weight) const;

private:
    std::vector<std::vector<std::size_t>> successors_;
    std::vector<std::uint32_t> predecessors_;
};

}  // namespace vorlanix::threads
