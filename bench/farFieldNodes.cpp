// The error of the far field's interpolation between two boxes at the
// opening ratio, for two node sets: today's tensor grid of Chebyshev points
// ((n + 1)^2 nodes, degree n along each side) and the Padua points of total
// degree n ((n + 1)(n + 2) / 2 nodes). Two square charts of half-width H on
// the sphere, the points grown by the drift the kept tree allows (the chart
// 10% wider, the boxes' spheres 10% larger), their centres as close as the
// lists let far boxes be; the kernel between them interpolated at both
// ends, as two boxes meeting through their nodes are, and the field at the
// target interpolated as a field of its own. The largest relative error of
// the potential and of the field over SAMPLES x SAMPLES pairs of points, for
// every kind and degrees 6 to 18, and the least Padua degree that matches
// the grid at the kind's default degree (docs/design/far-field.md, "The
// node set").
//
//     farFieldNodes [H SAMPLES THETA]
//
// H: how far the points reach on the chart (0.06: a box of about a hundred
// points at 10^5). FAR_FIELD_TRUNCATION=1: instead, each kernel's series
// truncated to the grid's, total degree's and Euclidean degree's spaces.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "bench/paduaPoints.h"
#include "cartesian/energyKinds.h"
#include "cartesian/farField.h"
#include "cartesian/pairMetric.h"

using namespace vorlanix;

namespace {

using Vector = std::array<double, 3>;

// A chart: the gnomonic plane at c with axes e1, e2, half-width h.
struct Chart {
    Vector c, e1, e2;
    double h;
    Vector at(double s, double t) const {
        Vector v;
        for (int a = 0; a < 3; ++a) v[a] = c[a] + s * e1[a] + t * e2[a];
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (double& x : v) x /= length;
        return v;
    }
    std::array<double, 2> coordinates(const Vector& u) const {
        const double w = u[0] * c[0] + u[1] * c[1] + u[2] * c[2];
        return {(u[0] * e1[0] + u[1] * e1[1] + u[2] * e1[2]) / w, (u[0] * e2[0] + u[1] * e2[1] + u[2] * e2[2]) / w};
    }
};

Chart rotated(double angle, double h) {
    // About the y axis: c = (sin a, 0, cos a), e1 = (cos a, 0, -sin a), e2 = y.
    return {{std::sin(angle), 0, std::cos(angle)}, {std::cos(angle), 0, -std::sin(angle)}, {0, 1, 0}, h};
}

// A node set on [-1, 1]^2 and its Lagrange polynomials at a point.
struct NodeSet {
    std::vector<std::array<double, 2>> node;
    std::function<void(double, double, double*)> basis;
};

NodeSet tensorSet(int n) {
    std::vector<double> x(n + 1), w(n + 1);
    for (int k = 0; k <= n; ++k) {
        x[k] = std::cos(k * std::numbers::pi / n);
        w[k] = (k % 2 ? -1.0 : 1.0) * (k == 0 || k == n ? 0.5 : 1.0);
    }
    NodeSet set;
    for (int a = 0; a <= n; ++a)
        for (int b = 0; b <= n; ++b) set.node.push_back({x[a], x[b]});
    set.basis = [x, w, n](double u, double v, double* out) {
        std::vector<double> bu(n + 1), bv(n + 1);
        const auto one = [&](double t, std::vector<double>& b) {
            double sum = 0;
            for (int k = 0; k <= n; ++k) {
                const double d = t - x[k];
                if (d == 0) {
                    std::fill(b.begin(), b.end(), 0.0);
                    b[k] = 1;
                    return;
                }
                b[k] = w[k] / d, sum += b[k];
            }
            for (double& e : b) e /= sum;
        };
        one(u, bu), one(v, bv);
        for (int a = 0; a <= n; ++a)
            for (int b = 0; b <= n; ++b) out[a * (n + 1) + b] = bu[a] * bv[b];
    };
    return set;
}

NodeSet paduaSet(int n) {
    const padua::NodeSet& padua = padua::nodeSet(n);
    NodeSet set;
    set.node = padua.node;
    set.basis = [&padua, n](double u, double v, double* out) {
        std::vector<double> tu(n + 1), tv(n + 1), moments(padua.count(), 0.0);
        padua::chebyshevValues(n, u, tu.data());
        padua::chebyshevValues(n, v, tv.data());
        padua::addMoments(n, tu.data(), tv.data(), 1.0, moments.data());
        padua::chargesFromMoments(padua, moments.data(), out);
    };
    return set;
}

// The far field's default degree of the kind.
int defaultDegree(const char* name) { return FarFieldSettings::defaultDegree(PairMetric::parse(name)->kind); }

// The largest error of the Padua interpolant of a random polynomial of total
// degree n, which it must reproduce to rounding.
double paduaReproduction(int n) {
    const padua::NodeSet& set = padua::nodeSet(n);
    std::mt19937_64 random(2);
    std::uniform_real_distribution<double> within(-1, 1);
    std::vector<double> c;
    for (int a = 0; a <= n; ++a)
        for (int b = 0; b <= n - a; ++b) c.push_back(within(random));
    const auto f = [&](double x, double y) {
        double v = 0;
        std::size_t i = 0;
        for (int a = 0; a <= n; ++a)
            for (int b = 0; b <= n - a; ++b) v += c[i++] * std::pow(x, a) * std::pow(y, b);
        return v;
    };
    const NodeSet nodes = paduaSet(n);
    std::vector<double> basis(set.count());
    double error = 0;
    for (int sample = 0; sample < 100; ++sample) {
        const double x = within(random), y = within(random);
        nodes.basis(x, y, basis.data());
        double p = 0;
        for (std::size_t i = 0; i < set.count(); ++i) p += basis[i] * f(set.node[i][0], set.node[i][1]);
        error = std::max(error, std::abs(p - f(x, y)));
    }
    return error;
}

struct Errors {
    double potential = 0, field = 0;
};

Errors interpolationError(const PairMetric& metric, const NodeSet& set, const Chart& target, const Chart& source,
                          const std::vector<std::array<double, 2>>& targetSamples,
                          const std::vector<std::array<double, 2>>& sourceSamples) {
    const std::size_t m = set.node.size();
    std::vector<Vector> tn(m), sn(m);
    for (std::size_t i = 0; i < m; ++i) {
        tn[i] = target.at(target.h * set.node[i][0], target.h * set.node[i][1]);
        sn[i] = source.at(source.h * set.node[i][0], source.h * set.node[i][1]);
    }
    // The kernel and its field between the node sets.
    std::vector<double> k(m * m), kx(m * m), ky(m * m), kz(m * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            const double dx = tn[i][0] - sn[j][0], dy = tn[i][1] - sn[j][1], dz = tn[i][2] - sn[j][2];
            const auto term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
            k[i * m + j] = term.value;
            kx[i * m + j] = 2 * term.slope * dx, ky[i * m + j] = 2 * term.slope * dy, kz[i * m + j] = 2 * term.slope * dz;
        }
    std::vector<std::vector<double>> targetBasis;
    for (const auto& p : targetSamples) {
        targetBasis.emplace_back(m);
        set.basis(p[0] / target.h, p[1] / target.h, targetBasis.back().data());
    }
    Errors errors;
    std::vector<double> sb(m), v(m), vx(m), vy(m), vz(m);
    for (const auto& q : sourceSamples) {
        set.basis(q[0] / source.h, q[1] / source.h, sb.data());
        for (std::size_t i = 0; i < m; ++i) {
            double a = 0, b = 0, c = 0, d = 0;
            for (std::size_t j = 0; j < m; ++j) {
                a += k[i * m + j] * sb[j], b += kx[i * m + j] * sb[j];
                c += ky[i * m + j] * sb[j], d += kz[i * m + j] * sb[j];
            }
            v[i] = a, vx[i] = b, vy[i] = c, vz[i] = d;
        }
        const Vector y = source.at(q[0], q[1]);
        for (std::size_t t = 0; t < targetSamples.size(); ++t) {
            const Vector x = target.at(targetSamples[t][0], targetSamples[t][1]);
            double p = 0, fx = 0, fy = 0, fz = 0;
            for (std::size_t i = 0; i < m; ++i) {
                const double w = targetBasis[t][i];
                p += w * v[i], fx += w * vx[i], fy += w * vy[i], fz += w * vz[i];
            }
            const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
            const auto term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
            const double ex = 2 * term.slope * dx, ey = 2 * term.slope * dy, ez = 2 * term.slope * dz;
            errors.potential = std::max(errors.potential, std::abs(p - term.value) / std::abs(term.value));
            errors.field = std::max(errors.field, std::hypot(fx - ex, fy - ey, fz - ez) / std::hypot(ex, ey, ez));
        }
    }
    return errors;
}

// The bounding box of a chart's points reaching `extent` (as the tree
// bounds a box): its centre and half its diagonal.
struct Bounds {
    Vector centre;
    double radius;
};
Bounds boundsOf(const Chart& chart, double extent) {
    Vector low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    for (int a = -20; a <= 20; ++a)
        for (int b = -20; b <= 20; ++b) {
            const Vector u = chart.at(extent * a / 20, extent * b / 20);
            for (int i = 0; i < 3; ++i) low[i] = std::min(low[i], u[i]), high[i] = std::max(high[i], u[i]);
        }
    Bounds bounds{{}, 0};
    for (int i = 0; i < 3; ++i) {
        bounds.centre[i] = (low[i] + high[i]) / 2;
        bounds.radius += (high[i] - low[i]) * (high[i] - low[i]) / 4;
    }
    bounds.radius = std::sqrt(bounds.radius);
    return bounds;
}


// The kernel from a fixed source point as a function on the target's chart,
// its Chebyshev coefficients from a tensor grid of degree kFine (whose own
// error is far below the others'), truncated to a region of (j, k): the
// square max(j, k) <= n (the tensor grid's space), the triangle j + k <= n
// (total degree, the Padua points') and the quarter disc j^2 + k^2 <= r^2
// (Euclidean degree). The error of the truncated series is what the best
// node set for that space could reach, before its Lebesgue constant.
constexpr int kFine = 32;
enum class Region { Square, Triangle, Disc };

struct Truncations {
    // coefficient[f][j * (kFine + 1) + k] of f = potential, field x, y, z,
    // for each source sample.
    std::vector<std::array<std::vector<double>, 4>> coefficient;
    std::vector<std::array<double, 2>> targets;
    std::vector<std::array<double, 4>> exact;  // target-major, source-minor
};

Truncations truncations(const PairMetric& metric, const Chart& target, const Chart& source,
                        const std::vector<std::array<double, 2>>& targetSamples,
                        const std::vector<std::array<double, 2>>& sourceSamples) {
    Truncations t;
    t.targets = targetSamples;
    const int m = kFine;
    const auto node = [&](int a) { return std::cos(a * std::numbers::pi / m); };
    for (const auto& q : sourceSamples) {
        const Vector y = source.at(q[0], q[1]);
        std::array<std::vector<double>, 4> values;
        for (auto& v : values) v.assign((m + 1) * (m + 1), 0.0);
        for (int a = 0; a <= m; ++a)
            for (int b = 0; b <= m; ++b) {
                const Vector x = target.at(target.h * node(a), target.h * node(b));
                const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
                const auto term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
                const double f[4] = {term.value, 2 * term.slope * dx, 2 * term.slope * dy, 2 * term.slope * dz};
                for (int i = 0; i < 4; ++i) values[i][a * (m + 1) + b] = f[i];
            }
        // c_jk = (2/m)^2 sum'' f(x_a, x_b) cos(j a pi / m) cos(k b pi / m),
        // the end terms of each sum halved, and the coefficients of j or k
        // 0 or m halved as well.
        std::array<std::vector<double>, 4> c;
        for (int i = 0; i < 4; ++i) {
            c[i].assign((m + 1) * (m + 1), 0.0);
            for (int j = 0; j <= m; ++j)
                for (int k = 0; k <= m; ++k) {
                    double sum = 0;
                    for (int a = 0; a <= m; ++a)
                        for (int b = 0; b <= m; ++b) {
                            const double ends = (a == 0 || a == m ? 0.5 : 1.0) * (b == 0 || b == m ? 0.5 : 1.0);
                            sum += ends * values[i][a * (m + 1) + b] * std::cos(j * a * std::numbers::pi / m) *
                                   std::cos(k * b * std::numbers::pi / m);
                        }
                    const double scale = (j == 0 || j == m ? 0.5 : 1.0) * (k == 0 || k == m ? 0.5 : 1.0);
                    c[i][j * (m + 1) + k] = 4.0 / (m * m) * scale * sum;
                }
        }
        t.coefficient.push_back(std::move(c));
    }
    for (const auto& p : targetSamples)
        for (const auto& q : sourceSamples) {
            const Vector x = target.at(target.h * p[0], target.h * p[1]), y = source.at(q[0], q[1]);
            const double dx = x[0] - y[0], dy = x[1] - y[1], dz = x[2] - y[2];
            const auto term = pairTermOf(metric, dx * dx + dy * dy + dz * dz);
            t.exact.push_back({term.value, 2 * term.slope * dx, 2 * term.slope * dy, 2 * term.slope * dz});
        }
    return t;
}

bool inRegion(Region region, int j, int k, double n) {
    switch (region) {
        case Region::Square: return j <= n && k <= n;
        case Region::Triangle: return j + k <= n;
        case Region::Disc: return j * j + k * k <= n * n;
    }
    return false;
}

int termsOf(Region region, double n) {
    int count = 0;
    for (int j = 0; j <= kFine; ++j)
        for (int k = 0; k <= kFine; ++k) count += inRegion(region, j, k, n);
    return count;
}

Errors truncationError(const Truncations& t, Region region, double n) {
    Errors errors;
    std::vector<double> tu(kFine + 1), tv(kFine + 1);
    for (std::size_t p = 0; p < t.targets.size(); ++p) {
        padua::chebyshevValues(kFine, t.targets[p][0], tu.data());
        padua::chebyshevValues(kFine, t.targets[p][1], tv.data());
        for (std::size_t q = 0; q < t.coefficient.size(); ++q) {
            double f[4] = {0, 0, 0, 0};
            for (int j = 0; j <= kFine; ++j)
                for (int k = 0; k <= kFine; ++k)
                    if (inRegion(region, j, k, n))
                        for (int i = 0; i < 4; ++i) f[i] += t.coefficient[q][i][j * (kFine + 1) + k] * tu[j] * tv[k];
            const auto& e = t.exact[p * t.coefficient.size() + q];
            errors.potential = std::max(errors.potential, std::abs(f[0] - e[0]) / std::abs(e[0]));
            errors.field = std::max(errors.field, std::hypot(f[1] - e[1], f[2] - e[2], f[3] - e[3]) /
                                                      std::hypot(e[1], e[2], e[3]));
        }
    }
    return errors;
}

}  // namespace

int main(int argc, char** argv) {
    const double points = argc > 1 ? std::atof(argv[1]) : 0.06;  // the points' half-width on the chart
    const int samples = argc > 2 ? std::atoi(argv[2]) : 40;
    const double theta = argc > 3 ? std::atof(argv[3]) : 0.4;
    const double drift = 0.1;
    const double h = points * (1 + drift);
    // The boxes' spheres grown by the drift at the opening ratio: the
    // centres of their bounding boxes r (1 + drift) / theta apart.
    const Bounds near = boundsOf(rotated(0, h), points);
    double lo = 0, hi = std::numbers::pi / 2;
    for (int i = 0; i < 100; ++i) {
        const double angle = (lo + hi) / 2;
        const Vector a = near.centre, b = boundsOf(rotated(angle, h), points).centre;
        const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        (near.radius * (1 + drift) / d > theta ? lo : hi) = angle;
    }
    const Chart target = rotated(0, h), source = rotated(hi, h);
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> within(-h, h);
    std::vector<std::array<double, 2>> ts(samples), ss(samples);
    for (auto& p : ts) p = {within(random), within(random)};
    for (auto& p : ss) p = {within(random), within(random)};

    if (std::getenv("FAR_FIELD_TRUNCATION")) {
        // Targets in the chart's own coordinates [-1, 1]^2.
        std::vector<std::array<double, 2>> unit(ts.size());
        for (std::size_t i = 0; i < ts.size(); ++i) unit[i] = {ts[i][0] / h, ts[i][1] / h};
        std::printf("truncated series: kind degree | square terms potential field | triangle | disc\n");
        for (const char* name : {"C", "H", "G", "L", "s=1.5"}) {
            const PairMetric metric = *PairMetric::parse(name);
            const Truncations t = truncations(metric, target, source, unit, ss);
            for (int n = 8; n <= 20; n += 2) {
                const Errors a = truncationError(t, Region::Square, n);
                const Errors b = truncationError(t, Region::Triangle, n);
                const Errors c = truncationError(t, Region::Disc, n);
                std::printf("%-5s %2d | %3d %.2e %.2e | %3d %.2e %.2e | %3d %.2e %.2e\n", name, n,
                            termsOf(Region::Square, n), a.potential, a.field, termsOf(Region::Triangle, n),
                            b.potential, b.field, termsOf(Region::Disc, n), c.potential, c.field);
            }
            // The fewest terms of each region that reach the square's error at
            // the kind's default degree.
            const int byDefault = defaultDegree(name);
            const Errors goal = truncationError(t, Region::Square, byDefault);
            std::printf("%-5s reaching the square at %d (%d terms, %.2e %.2e):", name, byDefault,
                        termsOf(Region::Square, byDefault), goal.potential, goal.field);
            for (Region region : {Region::Triangle, Region::Disc}) {
                for (double n = 1; n <= kFine; n += 0.25) {
                    const Errors e = truncationError(t, region, n);
                    if (e.potential <= goal.potential && e.field <= goal.field) {
                        std::printf(" %s %g (%d terms)", region == Region::Triangle ? "triangle" : "disc", n,
                                    termsOf(region, n));
                        break;
                    }
                }
            }
            std::printf("\n");
        }
        return 0;
    }
    std::printf("points' half-width %g (chart %g), theta %g, centres %.4g rad apart, %d x %d pairs\n", points, h,
                theta, hi, samples, samples);
    std::printf("Padua interpolant of a random polynomial of total degree 12: error %.1e\n", paduaReproduction(12));
    std::printf("kind degree | tensor nodes potential field | Padua nodes potential field\n");
    for (const char* name : {"C", "H", "G", "L", "s=1.5"}) {
        const PairMetric metric = *PairMetric::parse(name);
        std::vector<Errors> tensor(padua::kMostDegree + 1), triangle(padua::kMostDegree + 1);
        for (int n = 6; n <= padua::kMostDegree; ++n) {
            tensor[n] = interpolationError(metric, tensorSet(n), target, source, ts, ss);
            triangle[n] = interpolationError(metric, paduaSet(n), target, source, ts, ss);
            if (n <= 18)
                std::printf("%-5s %2d | %3d %.2e %.2e | %3zu %.2e %.2e\n", name, n, (n + 1) * (n + 1),
                            tensor[n].potential, tensor[n].field, padua::countFor(n), triangle[n].potential,
                            triangle[n].field);
        }
        // The least Padua degree whose errors are at most the tensor grid's
        // at the kind's default degree.
        const int byDefault = defaultDegree(name);
        int matching = 0;
        for (int n = 6; n <= padua::kMostDegree && matching == 0; ++n)
            if (triangle[n].potential <= tensor[byDefault].potential && triangle[n].field <= tensor[byDefault].field)
                matching = n;
        if (matching == 0)
            std::printf("%-5s tensor degree %d (%d nodes): no Padua degree up to %d matches it\n", name, byDefault,
                        (byDefault + 1) * (byDefault + 1), padua::kMostDegree);
        else
            std::printf("%-5s tensor degree %d (%d nodes): Padua degree %d (%zu nodes) matches it\n", name,
                        byDefault, (byDefault + 1) * (byDefault + 1), matching, padua::countFor(matching));
    }
    return 0;
}
