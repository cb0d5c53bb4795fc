#include "threads/team.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlanix::threads {
namespace {
// Spin this long before blocking. It covers the gaps between two pieces of
// work of a run, so that a run of evaluations is handed over without a
// system call: measured between the team's calls in Vorlanix 192 H, 192 H
// dfp, 300 H bfgs and 400 L prr RSSEARCH R on 4 threads, the gaps were 2 to
// 4 us by the median and 9 to 21 us at the 99th percentile. And it is a
// small part of a time slice (milliseconds), so a thread that waits on a
// busy machine gives its core away long before the kernel would take it.
constexpr std::int64_t kSpinBound = 50'000;

std::atomic<int> spinning{0};

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until done(word) holds: spins for at most kSpinBound, then blocks.
// The caller has counted itself among the spinning threads; it no longer is
// once this returns.
template <typename Done>
void waitUntil(const std::atomic<std::uint32_t>& word, Done done) {
    const std::int64_t start = now();
    for (int round = 1;; ++round) {
        if (done(word.load(std::memory_order_acquire))) {
            spinning.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
        relax();
        if (round % 64 == 0 && now() - start > kSpinBound) break;
    }
    spinning.fetch_sub(1, std::memory_order_relaxed);
    for (;;) {
        const std::uint32_t value = word.load(std::memory_order_acquire);
        if (done(value)) return;
        word.wait(value, std::memory_order_acquire);
    }
}

thread_local bool insideTeam = false;

class Team;
Team& team();

class Team {
public:
    Team() { ::pthread_atfork(nullptr, nullptr, [] { team().forgetWorkersAfterFork(); }); }

    ~Team() {
        const std::lock_guard lock(busy_);
        stopping_.store(true, std::memory_order_relaxed);
        for (auto& worker : workers_) {
            worker->ticket.fetch_add(1, std::memory_order_release);
            worker->ticket.notify_all();
        }
        for (auto& worker : workers_) worker->thread.join();
    }

    void run(int threads, const std::function<void(int)>& work) {
        std::unique_lock lock(busy_, std::try_to_lock);
        if (!lock.owns_lock() || insideTeam) {
            for (int t = 0; t < threads; ++t) work(t);
            return;
        }
        while (static_cast<int>(workers_.size()) < threads - 1) start();
        work_ = &work;
        remaining_.store(static_cast<std::uint32_t>(threads - 1), std::memory_order_relaxed);
        for (int w = 0; w < threads - 1; ++w) {
            workers_[w]->ticket.fetch_add(1, std::memory_order_release);
            workers_[w]->ticket.notify_all();
        }
        insideTeam = true;
        work(0);
        insideTeam = false;
        spinning.fetch_add(1, std::memory_order_relaxed);
        waitUntil(remaining_, [](std::uint32_t left) { return left == 0; });
        work_ = nullptr;
    }

    // A child of fork() has only the thread that forked: the workers are
    // gone, and the next call starts new ones. Their records are left
    // behind unread (a std::thread of a thread that is not there can be
    // neither joined nor destroyed).
    void forgetWorkersAfterFork() {
        new std::vector<std::unique_ptr<Worker>>(std::move(workers_));
        workers_.clear();
        spinning.store(0, std::memory_order_relaxed);
    }

private:
    struct alignas(64) Worker {
        std::atomic<std::uint32_t> ticket{0};
        std::thread thread;
    };

    void start() {
        const int index = static_cast<int>(workers_.size());
        workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_.back();
        worker.thread = std::thread([this, &worker, index] { serve(worker, index + 1); });
    }

    void serve(Worker& worker, int thread) {
        insideTeam = true;
        std::uint32_t seen = 0;
        spinning.fetch_add(1, std::memory_order_relaxed);
        for (;;) {
            waitUntil(worker.ticket, [seen](std::uint32_t ticket) { return ticket != seen; });
            seen = worker.ticket.load(std::memory_order_acquire);
            if (stopping_.load(std::memory_order_relaxed)) return;
            (*work_)(thread);
            // Counted as spinning before the caller can see the work done,
            // so that a look at the machine's load right after it does not
            // take this thread for another process.
            spinning.fetch_add(1, std::memory_order_relaxed);
            if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_all();
        }
    }

    std::mutex busy_;
    std::vector<std::unique_ptr<Worker>> workers_;
    const std::function<void(int)>* work_ = nullptr;
    std::atomic<bool> stopping_{false};
    alignas(64) std::atomic<std::uint32_t> remaining_{0};
};

Team& team() {
    static Team instance;
    return instance;
}

}  // namespace

void runOnThreads(int threads, const std::function<void(int thread)>& work) {
    if (threads <= 1) {
        work(0);
        return;
    }
    team().run(threads, work);
}

Share staticShare(long long count, int threads, int thread) {
    // schedule(static) without a chunk: the first count % threads shares
    // hold one item more.
    const long long base = count / threads;
    const long long extra = count % threads;
    const long long begin = thread * base + std::min<long long>(thread, extra);
    return {begin, begin + base + (thread < extra ? 1 : 0)};
}

void IdleWait::rest(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    if (!spinning_) {
        spinning_ = true;
        spinStart_ = now();
        spinning.fetch_add(1, std::memory_order_relaxed);
    }
    if (now() - spinStart_ <= kSpinBound) {
        relax();
        return;
    }
    spinning.fetch_sub(1, std::memory_order_relaxed);
    word.wait(seen, std::memory_order_acquire);
    spinning_ = false;
}

void IdleWait::reset() {
    if (spinning_) spinning.fetch_sub(1, std::memory_order_relaxed);
    spinning_ = false;
}

std::int64_t spinBoundNanoseconds() { return kSpinBound; }

int spinningWorkers() { return spinning.load(std::memory_order_relaxed); }

}  // namespace vorlanix::threads
