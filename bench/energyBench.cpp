// Pairs per second of uniS2::evaluateF and evaluateG for the three metrics,
// on one thread and on all, and the floor: the same mathematical functions
// per pair in a plain loop with no other work.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/spreadAngles.h"
#include "sphere/uniS2.h"
#include "threads/threadRule.h"

namespace {
double pairs(int n) { return 0.5 * n * (n - 1.0); }

int threadsOf(const benchmark::State& state) {
    return state.range(2) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(2));
}

template <bool Gradient>
void evaluate(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int metric = static_cast<int>(state.range(1));
    // The pipeline on exactly these threads, whatever the thread rule would
    // choose on this machine at this moment.
    const vorlanix::threads::FixedThreads fixed(threadsOf(state));
    uniS2 points(n, metric, 3, 3);
    points.x = spreadAngles(n);
    for (auto _ : state) {
        if constexpr (Gradient) {
            points.evaluateG();
            benchmark::DoNotOptimize(points.gx.data());
        } else {
            points.evaluateF();
            benchmark::DoNotOptimize(points.fx);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs(n)));
    state.counters["threads"] = threadsOf(state);
    // Pieces computed again because their claimant was late, per evaluation.
    state.counters["rescues"] =
        static_cast<double>(points.pairWorkspace.rescues()) / static_cast<double>(state.iterations());
}

void evaluateF(benchmark::State& state) { evaluate<false>(state); }
void evaluateG(benchmark::State& state) { evaluate<true>(state); }

// The floors: per pair only the mathematical calls of evaluateF (three
// cosines of the angle sums and differences, and for metric L, 0, a
// logarithm; H and G share the floor without it) or of evaluateG (three
// cosines and three sines), and the additions that keep their results alive.
// On all threads the rows are shared out with no order kept: that is the
// speed-up the machine gives to this arithmetic.
template <bool Gradient>
void floorLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool logarithm = !Gradient && state.range(1) == 0;
    const int threads = threadsOf(state);
    const std::vector<double> x = spreadAngles(n);
    for (auto _ : state) {
        double total = 0.0;
#pragma omp parallel for schedule(dynamic, 8) reduction(+ : total) num_threads(threads)
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int j = i + 1; j < n; ++j) {
                const double s = x[2 * i + 1] + x[2 * j + 1];
                const double d = x[2 * i + 1] - x[2 * j + 1];
                const double l = x[2 * i] - x[2 * j];
                const double a = std::cos(s);
                sum += a + std::cos(d) + std::cos(l);
                if constexpr (Gradient) sum += std::sin(s) + std::sin(d) + std::sin(l);
                if (logarithm) sum += std::log(a + 2.0);
            }
            total += sum;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs(n)));
    state.counters["threads"] = threads;
}

void floorF(benchmark::State& state) { floorLoop<false>(state); }
void floorG(benchmark::State& state) { floorLoop<true>(state); }

// Np, metric, threads (0: all).
void evaluationArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads"});
    for (int n : {500, 2000, 8000})
        for (int metric = 0; metric < 3; ++metric)
            for (int threads : {1, 0}) b->Args({n, metric, threads});
}

// Np, metric (0: with the logarithm, 1: without), threads (0: all).
void floorArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads"});
    for (int n : {500, 2000, 8000})
        for (int metric : {0, 1})
            for (int threads : {1, 0}) b->Args({n, metric, threads});
}
// The gradient's floor is the same for all metrics: Np, 1, threads.
void floorGArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads"});
    for (int n : {500, 2000, 8000})
        for (int threads : {1, 0}) b->Args({n, 1, threads});
}
}  // namespace

BENCHMARK(evaluateF)->Apply(evaluationArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(evaluateG)->Apply(evaluationArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(floorF)->Apply(floorArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(floorG)->Apply(floorGArguments)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
