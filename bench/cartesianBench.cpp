// The unit-vector pair engine beside the exact engine, and the machine's
// limit for its loops.
//
//   engine/Np/metric/threads/path   energy and gradient of PairEngine
//   exact/Np/metric/threads         energy and gradient of the exact engine
//                                   (uniS2::evaluateF + evaluateG), the same
//                                   points as angles
//   peak/kind                       what one core does at most: 4-lane
//                                   additions and multiplications side by
//                                   side (no fused multiply-add), divisions,
//                                   square roots
//
// Items are unordered pairs N(N-1)/2 an evaluation, whatever the loop visits,
// so 1e9 / items_per_second is nanoseconds per pair. metric: 0 L, 1 H, 2 G,
// 3 C, 4 s=3. threads: 0 = all, -1 = what the thread rule gives (the
// engine's default: fewer threads when other processes hold cores). path:
// 0 automatic (the widest this processor has), 1 baseline, 2 AVX2.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "bench/spreadAngles.h"
#include "cartesian/pairEngine.h"
#include "sphere/uniS2.h"
#include "threads/threadRule.h"

namespace {

const char* const kMetricWords[] = {"L", "H", "G", "C", "s=3"};

double pairs(std::int64_t n) { return 0.5 * static_cast<double>(n) * static_cast<double>(n - 1); }

int threadsOf(std::int64_t argument) {
    return argument <= 0 ? omp_get_num_procs() : static_cast<int>(argument);
}

void engine(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const vorlanix::PairMetric metric = *vorlanix::PairMetric::parse(kMetricWords[state.range(1)]);
    const bool byRule = state.range(2) < 0;
    const int threads = byRule ? 0 : threadsOf(state.range(2));
    const vorlanix::VectorPath paths[] = {vorlanix::VectorPath::Automatic, vorlanix::VectorPath::Baseline,
                                          vorlanix::VectorPath::Avx2};
    const vorlanix::VectorPath path = paths[state.range(3)];
    if (!vorlanix::vectorPathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    // The team the caller asks for, whatever the load (the loop's speed), or
    // the thread rule's (what a user gets on this machine now).
    std::optional<vorlanix::threads::FixedThreads> fixed;
    if (!byRule) fixed.emplace(threads);
    vorlanix::PairEngine pairEngine(metric, threads, path);
    const vorlanix::UnitVectors points = vorlanix::fromAngles(spreadAngles(n));
    vorlanix::UnitVectors gradient;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pairEngine.energyAndGradient(points, gradient));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) *
                                                      pairs(state.range(0))));
    state.counters["threads"] = threads;
}

void exact(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int threads = threadsOf(state.range(2));
    const vorlanix::threads::FixedThreads fixed(threads);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    uniS2 points(n, static_cast<int>(state.range(1)), 3, 3);
    points.x = spreadAngles(static_cast<std::size_t>(n));
    for (auto _ : state) {
        points.evaluateF();
        points.evaluateG();
        benchmark::DoNotOptimize(points.fx);
        benchmark::DoNotOptimize(points.gx.data());
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(saved);
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) *
                                                      pairs(n)));
    state.counters["threads"] = threads;
}

// Eight independent chains of 4-lane operations, so that only the units'
// throughput counts. The operands stay in registers (the asm statements keep
// the compiler from folding the loop away).
#define VORLANIX_EIGHT(op)                                                                  \
    asm volatile(op " %%ymm0,%%ymm1,%%ymm2\n" op " %%ymm0,%%ymm1,%%ymm3\n" op                \
                    " %%ymm0,%%ymm1,%%ymm4\n" op " %%ymm0,%%ymm1,%%ymm5\n" op                \
                    " %%ymm0,%%ymm1,%%ymm6\n" op " %%ymm0,%%ymm1,%%ymm7\n" op                \
                    " %%ymm0,%%ymm1,%%ymm8\n" op " %%ymm0,%%ymm1,%%ymm9\n" ::                 \
                        : "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9")
#define VORLANIX_EIGHT_UNARY(op)                                                              \
    asm volatile(op " %%ymm1,%%ymm2\n" op " %%ymm1,%%ymm3\n" op " %%ymm1,%%ymm4\n" op           \
                    " %%ymm1,%%ymm5\n" op " %%ymm1,%%ymm6\n" op " %%ymm1,%%ymm7\n" op           \
                    " %%ymm1,%%ymm8\n" op " %%ymm1,%%ymm9\n" ::                                 \
                        : "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9")

__attribute__((target("avx2"))) void loadOperands() {
    static const double value = 1.7;
    asm volatile("vbroadcastsd %0,%%ymm0\n vbroadcastsd %0,%%ymm1" ::"m"(value) : "xmm0", "xmm1");
}

// kind 0: additions and multiplications, 8 of each an iteration; 1: 8
// divisions; 2: 8 square roots. Items are 4-lane operations.
__attribute__((target("avx2"))) void peak(benchmark::State& state) {
    if (!vorlanix::vectorPathAvailable(vorlanix::VectorPath::Avx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    const int rounds = 1000;
    loadOperands();
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            if (kind == 0) {
                VORLANIX_EIGHT("vaddpd");
                VORLANIX_EIGHT("vmulpd");
            } else if (kind == 1) {
                VORLANIX_EIGHT("vdivpd");
            } else {
                VORLANIX_EIGHT_UNARY("vsqrtpd");
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * rounds * (kind == 0 ? 16 : 8));
}

void engineArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads", "path"});
    for (int n : {1000, 4000, 16000})
        for (int metric = 0; metric < 5; ++metric)
            for (int threads : {1, 0}) b->Args({n, metric, threads, 0});
    // The baseline and AVX2 paths, one thread.
    for (int path : {1, 2})
        for (int metric = 0; metric < 5; ++metric) b->Args({4000, metric, 1, path});
    // The thread rule's team.
    for (int n : {1000, 4000}) b->Args({n, 1, -1, 0});
}

void exactArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"Np", "metric", "threads"});
    for (int metric = 0; metric < 3; ++metric)
        for (int threads : {1, 0}) b->Args({4000, metric, threads});
}

}  // namespace

BENCHMARK(engine)->Apply(engineArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
// One evaluation of 5e9 pairs on all cores.
BENCHMARK(engine)
    ->ArgNames({"Np", "metric", "threads", "path"})
    ->Args({100000, 1, 0, 0})
    ->Args({100000, 0, 0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(exact)->Apply(exactArguments)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(peak)->ArgName("kind")->DenseRange(0, 2)->UseRealTime();

BENCHMARK_MAIN();
