// A practitioner's peer of the unit-vector engine, for the benchmarks only:
// the objective as one would write it in an afternoon (unit vectors, every
// row summed over all its partners, one OpenMP loop over the rows) and
// libLBFGS (m = 6) on the 3N coordinates. It is compiled with -O3
// -march=native -ffast-math (bench/CMakeLists.txt), which the program itself
// never is; it is not part of the product.
//
//   fullRowPeer evaluate N METRIC THREADS REPETITIONS   seconds per evaluation (median)
//   fullRowPeer relax N METRIC THREADS SEED             one relaxation from the seeded start
//
// The relaxation stops where the program's own does (the tangential
// gradient's 2-norm below 2e-7 |E| / sqrt(N)), from the same start
// (UniformSpherePoints with the same seed), so that bench/peer.sh compares
// like with like.
#include <CLI/CLI.hpp>
#include <lbfgs.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cartesian/randomPoints.h"

namespace {

enum class Kind { L, H, G, C, Riesz };

struct Metric {
    Kind kind;
    double s;
};

Metric metricOf(const std::string& word) {
    if (word == "L") return {Kind::L, 0};
    if (word == "H") return {Kind::H, 2};
    if (word == "G") return {Kind::G, 4};
    if (word == "C") return {Kind::C, 1};
    return {Kind::Riesz, std::stod(word.substr(2))};
}

struct Points {
    std::vector<double> x, y, z;
};

// Energy and tangential gradient, full rows: every pair is met from both
// of its rows.
template <Kind K>
double evaluateKind(const Points& u, Points& g, double s) {
    const int n = static_cast<int>(u.x.size());
    double energy = 0;
#pragma omp parallel for reduction(+ : energy) schedule(static)
    for (int i = 0; i < n; ++i) {
        const double xi = u.x[i], yi = u.y[i], zi = u.z[i];
        double e = 0, gx = 0, gy = 0, gz = 0;
        for (int j = 0; j < n; ++j) {
            const double dx = xi - u.x[j], dy = yi - u.y[j], dz = zi - u.z[j];
            const double d2 = dx * dx + dy * dy + dz * dz + (j == i ? 1.0 : 0.0);
            double value, weight;  // phi and -2 phi'(d2)
            if constexpr (K == Kind::L) {
                value = -std::log(0.5 * d2), weight = 2 / d2;
            } else if constexpr (K == Kind::H) {
                const double r = 1 / d2;
                value = r, weight = 2 * r * r;
            } else if constexpr (K == Kind::G) {
                const double r = 1 / d2;
                value = r * r, weight = 4 * r * r * r;
            } else if constexpr (K == Kind::C) {
                const double r = 1 / std::sqrt(d2);
                value = r, weight = r * r * r;
            } else {
                value = std::pow(d2, -s / 2), weight = s * value / d2;
            }
            const double mask = j == i ? 0.0 : 1.0;
            e += mask * value;
            gx -= mask * weight * dx, gy -= mask * weight * dy, gz -= mask * weight * dz;
        }
        energy += e;
        const double radial = gx * xi + gy * yi + gz * zi;
        g.x[i] = gx - radial * xi, g.y[i] = gy - radial * yi, g.z[i] = gz - radial * zi;
    }
    return energy / 2;
}

double evaluate(const Metric& m, const Points& u, Points& g) {
    switch (m.kind) {
        case Kind::L: return evaluateKind<Kind::L>(u, g, m.s);
        case Kind::H: return evaluateKind<Kind::H>(u, g, m.s);
        case Kind::G: return evaluateKind<Kind::G>(u, g, m.s);
        case Kind::C: return evaluateKind<Kind::C>(u, g, m.s);
        case Kind::Riesz: return evaluateKind<Kind::Riesz>(u, g, m.s);
    }
    return 0;
}

Points start(std::size_t n, std::uint64_t seed) {
    const vorlanix::UnitVectors v = vorlanix::UniformSpherePoints(seed).draw(n);
    return {{v.x.begin(), v.x.end()}, {v.y.begin(), v.y.end()}, {v.z.begin(), v.z.end()}};
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Problem {
    Metric metric;
    std::size_t n;
    Points u, g;
    double gradientNorm = 0;
    int evaluations = 0, iterations = 0, iterationsBefore = 0;
};

// v (free coordinates) -> u = v / |v|; the gradient in v is g / |v|.
lbfgsfloatval_t objective(void* instance, const lbfgsfloatval_t* v, lbfgsfloatval_t* gradient,
                          const int, const lbfgsfloatval_t) {
    Problem& p = *static_cast<Problem*>(instance);
    std::vector<double> length(p.n);
    for (std::size_t i = 0; i < p.n; ++i) {
        length[i] = std::sqrt(v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2]);
        p.u.x[i] = v[3 * i] / length[i], p.u.y[i] = v[3 * i + 1] / length[i],
        p.u.z[i] = v[3 * i + 2] / length[i];
    }
    const double energy = evaluate(p.metric, p.u, p.g);
    double norm = 0;
    for (std::size_t i = 0; i < p.n; ++i) {
        norm += p.g.x[i] * p.g.x[i] + p.g.y[i] * p.g.y[i] + p.g.z[i] * p.g.z[i];
        gradient[3 * i] = p.g.x[i] / length[i];
        gradient[3 * i + 1] = p.g.y[i] / length[i];
        gradient[3 * i + 2] = p.g.z[i] / length[i];
    }
    p.gradientNorm = std::sqrt(norm);
    ++p.evaluations;
    return energy;
}

int progress(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*,
             const lbfgsfloatval_t energy, const lbfgsfloatval_t, const lbfgsfloatval_t,
             const lbfgsfloatval_t, int, int iteration, int) {
    Problem& p = *static_cast<Problem*>(instance);
    p.iterations = p.iterationsBefore + iteration;
    return p.gradientNorm < 2e-7 * std::abs(energy) / std::sqrt(static_cast<double>(p.n)) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("The full-row OpenMP peer of the unit-vector engine (benchmarks only)");
    std::string mode, word;
    std::size_t n = 0;
    int threads = 1;
    long long last = 0;
    app.add_option("mode", mode, "evaluate or relax")->required()->check(CLI::IsMember({"evaluate", "relax"}));
    app.add_option("N", n, "points")->required()->check(CLI::PositiveNumber);
    app.add_option("metric", word, "L, H, G, C or s=<value>")->required();
    app.add_option("threads", threads, "OpenMP threads")->required()->check(CLI::PositiveNumber);
    app.add_option("count", last, "repetitions (evaluate) or seed (relax)")->required();
    CLI11_PARSE(app, argc, argv);
    omp_set_num_threads(threads);
    const Metric metric = metricOf(word);

    if (mode == "evaluate") {
        Points u = start(n, 1), g = u;
        std::vector<double> times;
        double energy = 0;
        for (long long r = 0; r < std::max(1LL, last); ++r) {
            const double begin = now();
            energy = evaluate(metric, u, g);
            times.push_back(now() - begin);
        }
        std::sort(times.begin(), times.end());
        std::printf("%.9g %.17g\n", times[times.size() / 2], energy);
        return 0;
    }

    Problem p{metric, n, start(n, static_cast<std::uint64_t>(last)), {}};
    p.g = p.u;
    std::vector<lbfgsfloatval_t> v(3 * n);
    for (std::size_t i = 0; i < n; ++i) v[3 * i] = p.u.x[i], v[3 * i + 1] = p.u.y[i], v[3 * i + 2] = p.u.z[i];
    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.m = 6;
    parameters.epsilon = 0;  // the progress callback stops it
    parameters.max_iterations = 100000;
    lbfgsfloatval_t energy = 0;
    const double begin = now();
    // libLBFGS gives up where a line search fails (at a rounding error, most
    // often); a practitioner starts it again from where it stopped while that
    // still gains, as the program's own relaxation does.
    int status = 0;
    for (double before = std::numeric_limits<double>::max();;) {
        status = lbfgs(static_cast<int>(3 * n), v.data(), &energy, objective, progress, &p,
                       &parameters);
        if (status >= 0 || !(energy < before - 1e-15 * std::abs(energy))) break;
        before = energy;
        p.iterationsBefore = p.iterations;
        // From the points where it stopped, the free coordinates of unit length.
        for (std::size_t i = 0; i < n; ++i) {
            const double length = std::sqrt(v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] +
                                            v[3 * i + 2] * v[3 * i + 2]);
            for (int c = 0; c < 3; ++c) v[3 * i + c] /= length;
        }
    }
    const double seconds = now() - begin;
    std::printf("seconds %.4f iterations %d evaluations %d energy %.17g gradient %.3g status %d\n",
                seconds, p.iterations, p.evaluations, energy, p.gradientNorm, status);
    return 0;
}
