/*
 * Keeps successor lists and a predecessor count per piece; longestChain and run each work on a
 * copy of the counts and release a piece when its copy reaches zero. In run, the team's threads
 * share a locked heap of released pieces until all are done. The graph must have no cycle: its
 * pieces would never be released and run would not return.
 */
#include "threads/taskGraph.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>

#include "threads/team.h"

namespace vorlanix::threads {

std::size_t TaskGraph::add() {
    successors_.emplace_back();
    predecessors_.push_back(0);
    return successors_.size() - 1;
}

// A repeated pair still balances: it is counted twice here and counted down twice later.
void TaskGraph::precede(std::size_t before, std::size_t after) {
    successors_[before].push_back(after);
    ++predecessors_[after];
}

std::size_t TaskGraph::longestChain(const std::vector<std::size_t>& weight) const {
    std::vector<std::uint32_t> waiting = predecessors_;
    std::vector<std::size_t> start(size(), 0), ready;
    for (std::size_t t = 0; t < size(); ++t)
        if (waiting[t] == 0) ready.push_back(t);
    std::size_t longest = 0;
    while (!ready.empty()) {
        const std::size_t t = ready.back();
        ready.pop_back();
        const std::size_t end = start[t] + weight[t];
        longest = std::max(longest, end);
        for (const std::size_t next : successors_[t]) {
            // The latest predecessor decides: with ends at 3 and 5, a piece of weight 2 starts at
            // 5 and ends at 7.
            start[next] = std::max(start[next], end);
            if (--waiting[next] == 0) ready.push_back(next);
        }
    }
    return longest;
}

void TaskGraph::run(int threads, const std::function<void(std::size_t)>& task) const {
    const std::size_t count = size();
    if (count == 0) return;
    const auto waiting = std::make_unique<std::atomic<std::uint32_t>[]>(count);
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t t = 0; t < count; ++t) {
        waiting[t].store(predecessors_[t], std::memory_order_relaxed);
        if (predecessors_[t] == 0) ready.push(t);
    }
    std::mutex readyLock;
    std::atomic<std::size_t> done{0};
    // Changed whenever a piece becomes ready or the last one is done: what
    // idle threads wait on.
    std::atomic<std::uint32_t> news{0};
    const auto take = [&]() -> std::size_t {
        const std::lock_guard lock(readyLock);
        // count is no piece's index, so it stands for an empty heap.
        if (ready.empty()) return count;
        const std::size_t t = ready.top();
        ready.pop();
        return t;
    };
    const int team = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count));
    runOnThreads(team, [&](int) {
        IdleWait idle;
        for (;;) {
            // Read before take(): a piece pushed after a failed take then changes news from seen,
            // and the wait ends instead of missing it.
            const std::uint32_t seen = news.load(std::memory_order_acquire);
            const std::size_t t = take();
            if (t == count) {
                if (done.load(std::memory_order_acquire) == count) return;
                idle.rest(news, seen);
                continue;
            }
            idle.reset();
            task(t);
            bool told = false;
            // Only the thread that removes the last predecessor pushes the piece, and acq_rel lets
            // it see what all its predecessors wrote.
            for (const std::size_t next : successors_[t])
                if (waiting[next].fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    const std::lock_guard lock(readyLock);
                    ready.push(next);
                    told = true;
                }
            // The last piece may release nothing, yet sleeping threads must wake to see done equal
            // count and return.
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) told = true;
            if (told) {
                news.fetch_add(1, std::memory_order_release);
                news.notify_all();
            }
        }
    });
}

}  // namespace vorlanix::threads
