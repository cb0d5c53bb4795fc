// Bytes per second of the three passes of the variable-metric methods over
// their inverse Hessian, at dim = 4000 (a 128 MB matrix, far beyond the
// caches), on one thread and on all, against a plain read of the same matrix.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <vector>

#include "optim/inverseHessian.h"
#include "threads/threadRule.h"

namespace {
constexpr int kDim = 4000;

std::vector<double> filled(std::size_t size, double scale, std::uint64_t seed) {
    std::vector<double> v(size);
    for (double& e : v) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        e = (static_cast<double>(seed >> 11) * 0x1.0p-53 + 0.5) * scale;
    }
    return v;
}

struct Problem {
    const int n = kDim;
    std::vector<double> h = filled(static_cast<std::size_t>(kDim) * kDim, 1.0, 1);
    std::vector<double> x = filled(kDim, 1e-3, 2);
    std::vector<double> xBase = filled(kDim, 1e-3, 3);
    std::vector<double> v = filled(kDim, 1.0, 4);
    std::vector<double> out = std::vector<double>(kDim);
};

Problem& problem() {
    static Problem p;
    return p;
}

int threadsOf(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
}

template <typename Pass>
void run(benchmark::State& state, Pass pass) {
    Problem& p = problem();
    // The passes on exactly these threads (the plain read's OpenMP loop too).
    const vorlanix::threads::FixedThreads fixed(threadsOf(state));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threadsOf(state));
    for (auto _ : state) {
        pass(p);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.n * p.n *
                            static_cast<std::int64_t>(sizeof(double)));
    state.counters["threads"] = threadsOf(state);
}

// The yardstick: every element read once, rows split over the threads as in
// the passes, eight independent sums per row so that the reading and not the
// latency of the additions sets the pace.
void plainRead(benchmark::State& state) {
    run(state, [](Problem& p) {
        const int n = p.n;
        double total = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int i = 0; i < n; ++i) {
            const double* row = p.h.data() + static_cast<std::size_t>(i) * n;
            double s[8] = {};
            int j = 0;
            for (; j + 8 <= n; j += 8)
                for (int t = 0; t < 8; ++t) s[t] += row[j + t];
            for (; j < n; ++j) s[0] += row[j];
            total += ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
        }
        benchmark::DoNotOptimize(total);
    });
}

void direction(benchmark::State& state) {
    run(state, [](Problem& p) {
        inverseHessianDirection(p.h.data(), p.n, p.v.data(), p.out.data());
        benchmark::DoNotOptimize(p.out.data());
    });
}

void hessianTimes(benchmark::State& state) {
    run(state, [](Problem& p) {
        inverseHessianTimes(p.h.data(), p.n, p.v.data(), p.out.data());
        benchmark::DoNotOptimize(p.out.data());
    });
}

// Corrections of about 1e-6 per element, so that the matrix stays ordinary
// over many repetitions.
void dfpCorrection(benchmark::State& state) {
    run(state, [](Problem& p) {
        correctDfp(p.h.data(), p.n, p.x.data(), p.xBase.data(), p.x.data(), 1.0, 1.0);
    });
}

void bfgsCorrection(benchmark::State& state) {
    run(state, [](Problem& p) {
        correctBfgs(p.h.data(), p.n, p.x.data(), p.xBase.data(), p.x.data(), 1.0, 1.0);
    });
}

void threadArguments(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}
}  // namespace

BENCHMARK(plainRead)->Apply(threadArguments);
BENCHMARK(direction)->Apply(threadArguments);
BENCHMARK(hessianTimes)->Apply(threadArguments);
BENCHMARK(dfpCorrection)->Apply(threadArguments);
BENCHMARK(bfgsCorrection)->Apply(threadArguments);

BENCHMARK_MAIN();
