#include "threads/threadRule.h"

#include "threads/team.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace vorlanix::threads {
namespace {
// One thread for every kMinShare of one-thread time, the first extra one at
// twice that. Handing work to threads that spin for it and collecting it
// costs about 1 us for 2 threads and 2.5 us for 4 (bench/threadBench.cpp,
// handOver), and there the evaluations and passes gain from the second
// thread on at 5 to 30 us of work (3 to 4 threads being best for an energy
// of 40 to 60 points, 30 to 60 us; 2 to 3 for a product with H of 128 x
// 128, 5 us), so a share of 10 us keeps well clear of the hand-over while
// small work still runs on one thread.
constexpr double kMinShare = 10e-6;

std::atomic<int> fixedCount{0};

// One-thread seconds per item (bench/run.sh and bench/threadBench.cpp on a
// 15-core Zen 3 guest, medians): an energy pair 43 to 50 ns by the metric,
// a gradient pair 60 to 62 ns, an element of a product with H 0.22 ns while
// H is in the caches (0.35 ns beyond them), of a correction 1.4 ns.
double secondsPerItem(WorkKind kind) {
    switch (kind) {
        case WorkKind::pairEnergy: return 45e-9;
        case WorkKind::pairGradient: return 61e-9;
        case WorkKind::matrixProduct: return 0.22e-9;
        case WorkKind::matrixCorrection: return 1.4e-9;
    }
    return 0.0;
}

// Runnable tasks on the machine at this moment, from /proc/loadavg (its
// fourth field, "running/total"); -1 where it cannot be read.
int runnableTasks() {
    static const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char text[128];
    const ssize_t length = ::pread(file, text, sizeof text - 1, 0);
    if (length <= 0) return -1;
    text[length] = '\0';
    // "0.41 0.52 0.60 3/412 12345"
    const char* field = text;
    for (int skip = 0; skip < 3 && field; ++skip) {
        field = std::strchr(field, ' ');
        if (field) ++field;
    }
    if (!field) return -1;
    return std::atoi(field);
}

// A user who asks for active waiting asks for cores of the program's own;
// the threads count only the limit set by OpenMP then.
bool activeWaitingAsked() {
    static const bool asked = [] {
        const char* policy = std::getenv("OMP_WAIT_POLICY");
        return policy && (std::strcmp(policy, "active") == 0 || std::strcmp(policy, "ACTIVE") == 0);
    }();
    return asked;
}
}  // namespace

LoadWindow::LoadWindow(std::int64_t interval, std::size_t readings)
    : interval_(interval), readings_(std::max<std::size_t>(readings, 1)) {}

bool LoadWindow::due(std::int64_t now) const {
    return seen_.empty() || now - lastReading_ >= interval_;
}

void LoadWindow::record(std::int64_t now, int others) {
    if (seen_.size() == readings_) seen_.erase(seen_.begin());
    seen_.push_back(others);
    lastReading_ = now;
}

int LoadWindow::others() const {
    if (seen_.empty()) return 0;
    // The lower median: tasks seen in more than half of the readings.
    std::vector<int> sorted = seen_;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

namespace {
// The load is read at most every 10 ms and a thread given up only for tasks
// seen in more than half of the last 8 readings: a task that runs for a
// moment (a shell, a compiler starting, a daemon waking) is not counted, a
// process that keeps a core busy is counted within 50 ms. (The fewest seen
// over the window, tried first, took the quiet moments of a machine whose
// load comes and goes for its load, and asked for cores it did not have.) Reading the kernel's
// count at every evaluation cost 6-12 % of Vorlanix 2000 H on an idle
// machine, where such moments took a thread from a quarter of the
// evaluations.
constexpr std::int64_t kLoadInterval = 10'000'000;
constexpr std::size_t kLoadReadings = 8;

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Other processes' runnable tasks by the window; -1 where the load cannot be
// read. Callers on several threads share one window: one of them reads, the
// others take the last answer.
int otherTasks() {
    static std::mutex lock;
    static LoadWindow window(kLoadInterval, kLoadReadings);
    static std::atomic<int> answer{-1};
    const std::unique_lock held(lock, std::try_to_lock);
    if (!held.owns_lock()) return answer.load(std::memory_order_relaxed);
    const std::int64_t now = steadyNanoseconds();
    if (window.due(now)) {
        const int runnable = runnableTasks();
        if (runnable < 0) {
            answer.store(-1, std::memory_order_relaxed);
            return -1;
        }
        // The calling thread is one of the runnable tasks, and so are the
        // team's workers that spin for the next piece of work.
        window.record(now, std::max(0, runnable - 1 - spinningWorkers()));
        answer.store(window.others(), std::memory_order_relaxed);
    }
    return answer.load(std::memory_order_relaxed);
}
}  // namespace

int availableThreads() {
    const int allowed = std::max(1, omp_get_max_threads());
    if (allowed == 1 || activeWaitingAsked()) return allowed;
    const int others = otherTasks();
    if (others < 0) return allowed;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores - others, 1, allowed);
}

int mostThreads() {
    if (const int fixed = fixedCount.load(std::memory_order_relaxed); fixed > 0) return fixed;
    const int allowed = std::max(1, omp_get_max_threads());
    if (allowed == 1 || activeWaitingAsked()) return allowed;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(allowed, cores);
}

FixedThreads::FixedThreads(int count)
    : saved_(fixedCount.exchange(std::max(1, count), std::memory_order_relaxed)) {}

FixedThreads::~FixedThreads() { fixedCount.store(saved_, std::memory_order_relaxed); }

int threadsForSeconds(double seconds) {
    if (const int fixed = fixedCount.load(std::memory_order_relaxed); fixed > 0) return fixed;
    if (!(seconds >= 2 * kMinShare)) return 1;
    const double bySize = std::floor(seconds / kMinShare);
    const int allowed = std::max(1, omp_get_max_threads());
    if (bySize < 2) return 1;
    const int wanted = bySize >= allowed ? allowed : static_cast<int>(bySize);
    return std::min(wanted, availableThreads());
}

int threadsForWork(std::size_t items, WorkKind kind) {
    return threadsForSeconds(static_cast<double>(items) * secondsPerItem(kind));
}

}  // namespace vorlanix::threads
