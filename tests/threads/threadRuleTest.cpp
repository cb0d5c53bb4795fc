#include <gtest/gtest.h>
#include <omp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "threads/team.h"
#include "threads/threadRule.h"

using vorlanix::threads::FixedThreads;
using vorlanix::threads::WorkKind;
using vorlanix::threads::threadsForWork;

namespace {
const WorkKind kKinds[] = {WorkKind::pairEnergy, WorkKind::pairGradient, WorkKind::matrixProduct,
                           WorkKind::matrixCorrection};

class OpenMpLimit {
public:
    explicit OpenMpLimit(int threads) : saved_(omp_get_max_threads()) {
        omp_set_num_threads(threads);
    }
    ~OpenMpLimit() { omp_set_num_threads(saved_); }

private:
    int saved_;
};
}  // namespace

// Small work: the evaluations of 20 points (190 pairs) and the passes over
// their 40 x 40 H are done on the calling thread, whatever OpenMP allows and
// however idle the machine.
TEST(ThreadRule, SmallWorkRunsOnTheCallingThread) {
    const OpenMpLimit limit(omp_get_num_procs());
    for (WorkKind kind : kKinds) {
        EXPECT_EQ(threadsForWork(0, kind), 1);
        EXPECT_EQ(threadsForWork(1, kind), 1);
    }
    EXPECT_EQ(threadsForWork(190, WorkKind::pairEnergy), 1);
    EXPECT_EQ(threadsForWork(190, WorkKind::pairGradient), 1);
    EXPECT_EQ(threadsForWork(1600, WorkKind::matrixProduct), 1);
    EXPECT_EQ(threadsForWork(1600, WorkKind::matrixCorrection), 1);
}

// Large work never gets more threads than OpenMP allows, nor fewer than one.
TEST(ThreadRule, NeverMoreThreadsThanOpenMpAllows) {
    const std::size_t sizes[] = {1000, 100'000, 2'000'000, 64'000'000, std::size_t{1} << 40};
    for (int allowed : {1, 2, 3, omp_get_num_procs()}) {
        const OpenMpLimit limit(allowed);
        for (WorkKind kind : kKinds)
            for (std::size_t items : sizes) {
                const int threads = threadsForWork(items, kind);
                EXPECT_GE(threads, 1) << items;
                EXPECT_LE(threads, allowed) << items;
            }
        EXPECT_LE(vorlanix::threads::availableThreads(), allowed);
        EXPECT_LE(vorlanix::threads::threadsForSeconds(1e9), allowed);
    }
}

TEST(ThreadRule, FixedThreadsOverrideTheRuleWhileTheyLive) {
    const OpenMpLimit limit(omp_get_num_procs());
    {
        const FixedThreads fixed(3);
        EXPECT_EQ(threadsForWork(0, WorkKind::pairEnergy), 3);
        {
            const FixedThreads inner(2);
            EXPECT_EQ(threadsForWork(std::size_t{1} << 40, WorkKind::matrixProduct), 2);
        }
        EXPECT_EQ(threadsForWork(10, WorkKind::matrixCorrection), 3);
    }
    EXPECT_EQ(threadsForWork(1, WorkKind::pairEnergy), 1);
}

// The load window counts a task that stays (in more than half of its
// readings), not one that shows for a moment, and reads no more often than
// its interval.
TEST(LoadWindow, CountsLastingTasksAndIgnoresMomentaryOnes) {
    vorlanix::threads::LoadWindow window(10, 4);
    EXPECT_TRUE(window.due(0));
    EXPECT_EQ(window.others(), 0);
    struct Reading {
        std::int64_t at;
        int others;
        int counted;  // what the window says after it
    };
    const Reading readings[] = {
        {0, 0, 0},   {10, 5, 0},  {20, 0, 0},  // a moment's tasks
        {30, 3, 0},                            // a lasting one, in 1 of 4
        {40, 3, 3},  {50, 3, 3},  {60, 3, 3},  // in 3 of 4, then all
        {70, 9, 3},  {80, 3, 3},               // a burst
        {90, 0, 3},  {100, 0, 0},              // the process ends
    };
    for (const Reading& r : readings) {
        EXPECT_TRUE(window.due(r.at)) << r.at;
        window.record(r.at, r.others);
        EXPECT_FALSE(window.due(r.at + 9)) << r.at;
        EXPECT_EQ(window.others(), r.counted) << r.at;
    }
}

// Every thread number runs exactly once per call, also for calls made from
// inside the work (they run one after another on the calling thread) and
// for more threads than the machine has cores.
TEST(Team, RunsEveryThreadNumberOnce) {
    for (int threads : {1, 2, 3, 7, 2 * omp_get_num_procs() + 1}) {
        std::vector<std::atomic<int>> calls(threads);
        std::vector<std::atomic<int>> innerCalls(threads * 2);
        vorlanix::threads::runOnThreads(threads, [&](int t) {
            calls[t].fetch_add(1);
            vorlanix::threads::runOnThreads(2, [&](int u) { innerCalls[2 * t + u].fetch_add(1); });
        });
        for (int t = 0; t < threads; ++t) EXPECT_EQ(calls[t].load(), 1) << threads << " " << t;
        for (int t = 0; t < 2 * threads; ++t)
            EXPECT_EQ(innerCalls[t].load(), 1) << threads << " " << t;
    }
}

// The shares cover 0 ... count-1 once, in order, in the sizes OpenMP's
// schedule(static) gives (the first count % threads one item longer).
TEST(Team, StaticSharesCoverTheItemsInOrder) {
    for (long long count : {0LL, 1LL, 7LL, 8LL, 100LL, 1001LL})
        for (int threads : {1, 2, 3, 8, 15}) {
            long long next = 0;
            for (int t = 0; t < threads; ++t) {
                const auto share = vorlanix::threads::staticShare(count, threads, t);
                EXPECT_EQ(share.begin, next);
                const long long size = share.end - share.begin;
                EXPECT_EQ(size, count / threads + (t < count % threads ? 1 : 0));
                next = share.end;
            }
            EXPECT_EQ(next, count);
        }
}

// A child of fork() (Python's multiprocessing, for one) has none of the
// parent's workers; its first call starts its own instead of waiting for
// them forever.
TEST(Team, WorksInAForkedChild) {
    std::atomic<int> calls{0};
    vorlanix::threads::runOnThreads(4, [&](int) { calls.fetch_add(1); });
    ASSERT_EQ(calls.load(), 4);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        std::atomic<int> childCalls{0};
        vorlanix::threads::runOnThreads(4, [&](int) { childCalls.fetch_add(1); });
        _exit(childCalls.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
