// The measurements behind the thread rule (threads/threadRule.cpp): time of
// one evaluation and of one pass over H for sizes around the crossovers, on
// a fixed number of threads, and the bare cost of handing work to the team
// and collecting it. bench/run.sh does not run this one; run it on a quiet
// machine:
//   build-bench/bench/threadBench --benchmark_min_time=0.05
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/spreadAngles.h"
#include "optim/inverseHessian.h"
#include "sphere/uniS2.h"
#include "threads/team.h"
#include "threads/threadRule.h"

namespace {
int threadsOf(const benchmark::State& state, int index) {
    return state.range(index) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(index));
}

// Np, metric, threads.
template <bool Gradient>
void evaluate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vorlanix::threads::FixedThreads fixed(threadsOf(state, 2));
    uniS2 points(n, static_cast<int>(state.range(1)), 3, 3);
    points.x = spreadAngles(n);
    for (auto _ : state) {
        if constexpr (Gradient)
            points.evaluateG();
        else
            points.evaluateF();
        benchmark::ClobberMemory();
    }
    state.counters["rescues"] = static_cast<double>(points.pairWorkspace.rescues());
}
void evaluateF(benchmark::State& state) { evaluate<false>(state); }
void evaluateG(benchmark::State& state) { evaluate<true>(state); }

// dim, threads.
void hessianDirection(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vorlanix::threads::FixedThreads fixed(threadsOf(state, 1));
    std::vector<double> h(static_cast<std::size_t>(n) * n, 1e-3), g(n, 1.0), d(n);
    for (auto _ : state) {
        inverseHessianDirection(h.data(), n, g.data(), d.data());
        benchmark::DoNotOptimize(d.data());
    }
}
void hessianCorrection(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const vorlanix::threads::FixedThreads fixed(threadsOf(state, 1));
    std::vector<double> h(static_cast<std::size_t>(n) * n, 1e-3), x(n, 1e-3), base(n, 0.0),
        hy(n, 1e-3);
    for (auto _ : state) {
        correctDfp(h.data(), n, x.data(), base.data(), hy.data(), 1.0, 1.0);
        benchmark::ClobberMemory();
    }
}

// Handing an empty piece of work to `threads` threads and collecting it.
void handOver(benchmark::State& state) {
    const int threads = threadsOf(state, 0);
    for (auto _ : state) vorlanix::threads::runOnThreads(threads, [](int) {});
}

const int kThreads[] = {1, 2, 3, 4, 6, 8, 11, 0};

void evaluationArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads"});
    for (int n : {40, 60, 80, 100, 140, 192, 260, 360, 500, 1000})
        for (int threads : kThreads) b->Args({n, 1, threads});
}
void hessianArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"dim", "threads"});
    for (int n : {128, 256, 384, 512, 768, 1024, 2000})
        for (int threads : kThreads) b->Args({n, threads});
}
void handOverArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads"});
    for (int threads : kThreads) b->Args({threads});
}
}  // namespace

BENCHMARK(evaluateF)->Apply(evaluationArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(evaluateG)->Apply(evaluationArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hessianDirection)->Apply(hessianArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(hessianCorrection)->Apply(hessianArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(handOver)->Apply(handOverArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
