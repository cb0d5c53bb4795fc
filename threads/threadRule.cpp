#include "threads/threadRule.h"

#include "threads/team.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vorlanix::threads {
namespace {
// One thread for every kMinShare of one-thread time: below about twice that,
// waking a second thread and collecting its share costs more than it saves
// (bench/threadBench.cpp measures the crossovers).
constexpr double kMinShare = 25e-6;

std::atomic<int> fixedCount{0};

// One-thread seconds per item, medians of bench/run.sh on a 15-core Zen 3
// guest (the Zen 2 ones are within 10 %).
double secondsPerItem(WorkKind kind) {
    switch (kind) {
        case WorkKind::pairEnergy: return 48e-9;
        case WorkKind::pairGradient: return 61e-9;
        case WorkKind::matrixProduct: return 0.35e-9;
        case WorkKind::matrixCorrection: return 1.45e-9;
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

int availableThreads() {
    const int allowed = std::max(1, omp_get_max_threads());
    if (allowed == 1 || activeWaitingAsked()) return allowed;
    const int runnable = runnableTasks();
    if (runnable < 0) return allowed;
    // The calling thread is one of the runnable tasks, and so are the
    // team's workers that spin for the next piece of work.
    const int others = std::max(0, runnable - 1 - spinningWorkers());
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(cores - others, 1, allowed);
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
