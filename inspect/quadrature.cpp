#include "inspect/quadrature.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

#include "common/runError.h"
#include "threads/team.h"
#include "threads/threadRule.h"

namespace vorlanix {

namespace {

// Points taken together through the recurrences, so that each sum over the
// harmonics is read and written once for all of them.
constexpr int kBatch = 8;
// A sectoral value below 2^-kRescale is carried as a mantissa and a power of
// two (an exponent that is a multiple of kRescale).
constexpr int kRescale = 600;
const double kTiny = std::ldexp(1.0, -kRescale), kHuge = std::ldexp(1.0, kRescale);
// The most memory that the blocks' partial sums may take, and the most blocks.
constexpr double kPartialSumBytes = 128e6;
constexpr std::size_t kMostBlocks = 64;
// One point and one (l, m) on one thread: a recurrence step and two
// multiply-adds (measured with bench/quadratureBench.cpp), rounded up.
constexpr double kSecondsPerTerm = 1.5e-9;

// The harmonics of order m >= 0 and degrees l = m .. L are stored
// consecutively: (m, l) at offset(m) + l - m.
struct Triangle {
    int degree;
    std::size_t offset(int m) const {
        const std::size_t mm = static_cast<std::size_t>(m);
        return mm * (static_cast<std::size_t>(degree) + 1) - mm * (mm - 1) / 2;
    }
    std::size_t size() const { return offset(degree + 1); }
};

struct Recurrence {
    Triangle triangle;
    std::vector<double> a, b;    // a_lm, b_lm for l >= m + 2
    std::vector<double> first;   // sqrt(2m+3), the step from P_mm to P_m+1,m
    std::vector<double> sectoral;  // sqrt((2m+1)/(2m)), m >= 1

    explicit Recurrence(int degree) : triangle{degree} {
        a.assign(triangle.size(), 0);
        b.assign(triangle.size(), 0);
        first.resize(degree + 1);
        sectoral.assign(degree + 1, 0);
        for (int m = 0; m <= degree; ++m) {
            first[m] = std::sqrt(2.0 * m + 3);
            if (m > 0) sectoral[m] = std::sqrt((2.0 * m + 1) / (2.0 * m));
            for (int l = m + 2; l <= degree; ++l) {
                const double ll = static_cast<double>(l) * l, mm = static_cast<double>(m) * m;
                const double k = static_cast<double>(l - 1) * (l - 1);
                a[triangle.offset(m) + l - m] = std::sqrt((4 * ll - 1) / (ll - mm));
                b[triangle.offset(m) + l - m] = std::sqrt((k - mm) / (4 * k - 1));
            }
        }
    }
};

// sum w P_lm cos(m phi) and sum w P_lm sin(m phi), in the triangle's order.
struct Sums {
    std::vector<double> cosine, sine;
    explicit Sums(std::size_t size) : cosine(size, 0.0), sine(size, 0.0) {}
};

struct Batch {
    std::array<double, kBatch> z{}, s{}, cosPhi{}, sinPhi{}, w{};
    int count = 0;
};

Batch batchOf(const UnitVectors& u, std::span<const double> w, std::size_t first, std::size_t end) {
    Batch batch;
    batch.count = static_cast<int>(end - first);
    for (int k = 0; k < kBatch; ++k) {
        // Lanes past the end: the north pole with weight 0.
        batch.z[k] = 1;
        batch.cosPhi[k] = 1;
        if (first + k >= end) continue;
        const std::size_t i = first + k;
        const double rho = std::hypot(u.x[i], u.y[i]);
        batch.z[k] = u.z[i];
        batch.s[k] = rho;
        if (rho > 0) {
            batch.cosPhi[k] = u.x[i] / rho;
            batch.sinPhi[k] = u.y[i] / rho;
        }
        batch.w[k] = w[i];
    }
    return batch;
}

// The fixed order of a batch's sum.
inline double batchSum(const std::array<double, kBatch>& v) {
    return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
}

// Degrees m .. L of order m for one point whose P_mm is mantissa 2^exponent
// (exponent < 0): the values are scaled by 2^-exponent until the recurrence
// has brought them back into the range of doubles.
void addScaledColumn(const Recurrence& r, int m, double z, double mantissa, int exponent,
                     double wc, double ws, Sums& sums) {
    const int degree = r.triangle.degree;
    const std::size_t base = r.triangle.offset(m);
    double previous = 0, current = mantissa;
    for (int l = m; l <= degree; ++l) {
        if (l == m + 1) {
            previous = current;
            current = r.first[m] * z * current;
        } else if (l > m + 1) {
            const double next = r.a[base + l - m] * (z * current - r.b[base + l - m] * previous);
            previous = current;
            current = next;
        }
        if (exponent < 0 && std::fabs(current) > kHuge) {
            current *= kTiny;
            previous *= kTiny;
            exponent += kRescale;
        }
        const double value = exponent == 0 ? current : std::ldexp(current, exponent);
        sums.cosine[base + l - m] += wc * value;
        sums.sine[base + l - m] += ws * value;
    }
}

void addBatch(const Recurrence& r, const Batch& batch, Sums& sums) {
    const int degree = r.triangle.degree;
    std::array<double, kBatch> sectoral, cosM, sinM, wc, ws, previous, current, next;
    std::array<int, kBatch> exponent{};
    sectoral.fill(0.5 / std::sqrt(std::numbers::pi));  // P_00 = 1 / sqrt(4 pi)
    cosM.fill(1);
    sinM.fill(0);
    for (int m = 0; m <= degree; ++m) {
        if (m > 0) {
            for (int k = 0; k < kBatch; ++k) {
                sectoral[k] *= r.sectoral[m] * batch.s[k];
                if (sectoral[k] != 0 && std::fabs(sectoral[k]) < kTiny) {
                    sectoral[k] *= kHuge;
                    exponent[k] -= kRescale;
                }
                const double c = cosM[k] * batch.cosPhi[k] - sinM[k] * batch.sinPhi[k];
                sinM[k] = sinM[k] * batch.cosPhi[k] + cosM[k] * batch.sinPhi[k];
                cosM[k] = c;
            }
        }
        const double factor = m == 0 ? 1 : std::numbers::sqrt2;
        bool anyScaled = false;
        for (int k = 0; k < kBatch; ++k) {
            wc[k] = batch.w[k] * factor * cosM[k];
            ws[k] = batch.w[k] * factor * sinM[k];
            anyScaled = anyScaled || exponent[k] != 0;
            // A scaled point takes the column of its own below.
            current[k] = exponent[k] == 0 ? sectoral[k] : 0;
            previous[k] = 0;
        }
        const std::size_t base = r.triangle.offset(m);
        for (int l = m; l <= degree; ++l) {
            if (l == m + 1) {
                for (int k = 0; k < kBatch; ++k) {
                    previous[k] = current[k];
                    current[k] = r.first[m] * batch.z[k] * current[k];
                }
            } else if (l > m + 1) {
                const double a = r.a[base + l - m], b = r.b[base + l - m];
                for (int k = 0; k < kBatch; ++k) {
                    next[k] = a * (batch.z[k] * current[k] - b * previous[k]);
                    previous[k] = current[k];
                    current[k] = next[k];
                }
            }
            std::array<double, kBatch> c, s;
            for (int k = 0; k < kBatch; ++k) {
                c[k] = wc[k] * current[k];
                s[k] = ws[k] * current[k];
            }
            sums.cosine[base + l - m] += batchSum(c);
            sums.sine[base + l - m] += batchSum(s);
        }
        if (!anyScaled) continue;
        for (int k = 0; k < kBatch; ++k)
            if (exponent[k] != 0)
                addScaledColumn(r, m, batch.z[k], sectoral[k], exponent[k], wc[k], ws[k], sums);
    }
}

std::size_t blockCountFor(std::size_t points, int degree) {
    const double bytes = 2.0 * 8 * static_cast<double>(Triangle{degree}.size());
    const std::size_t byMemory = static_cast<std::size_t>(std::max(1.0, kPartialSumBytes / bytes));
    const std::size_t batches = (points + kBatch - 1) / kBatch;
    return std::max<std::size_t>(1, std::min({kMostBlocks, byMemory, batches}));
}

}  // namespace

std::vector<double> weightedHarmonicSums(const UnitVectors& points, std::span<const double> weights,
                                         int degree, int threads) {
    if (degree < 0) throw RunError("the degree must be >= 0");
    if (weights.size() != points.size())
        throw RunError("there are " + std::to_string(weights.size()) + " weights for " +
                       std::to_string(points.size()) + " points");
    const Recurrence recurrence(degree);
    const Triangle& triangle = recurrence.triangle;
    const std::size_t n = points.size();

    // Blocks of consecutive points, a cut that depends on N and the degree
    // only; each block's sums in its batches' order, then the blocks' sums
    // in block order.
    const std::size_t blocks = blockCountFor(n, degree);
    std::vector<Sums> partial(blocks, Sums(0));
    const double seconds = kSecondsPerTerm * static_cast<double>(n) * static_cast<double>(triangle.size());
    int team = threads::threadsForSeconds(seconds);
    if (threads > 0) team = std::min(team, threads);
    team = std::max(1, std::min<int>(team, static_cast<int>(blocks)));
    std::atomic<std::size_t> next{0};
    threads::runOnThreads(team, [&](int) {
        for (std::size_t block = next++; block < blocks; block = next++) {
            Sums sums(triangle.size());
            // Whole batches per block, so that the cut is also one of batches.
            const std::size_t batches = (n + kBatch - 1) / kBatch;
            const std::size_t firstBatch = batches * block / blocks;
            const std::size_t endBatch = batches * (block + 1) / blocks;
            for (std::size_t b = firstBatch; b < endBatch; ++b) {
                const std::size_t first = b * kBatch, end = std::min(n, first + kBatch);
                addBatch(recurrence, batchOf(points, weights, first, end), sums);
            }
            partial[block] = std::move(sums);
        }
    });
    Sums total(triangle.size());
    for (const Sums& sums : partial)
        for (std::size_t t = 0; t < triangle.size(); ++t) {
            total.cosine[t] += sums.cosine[t];
            total.sine[t] += sums.sine[t];
        }

    std::vector<double> result(static_cast<std::size_t>(degree + 1) * (degree + 1));
    for (int m = 0; m <= degree; ++m)
        for (int l = m; l <= degree; ++l) {
            const std::size_t t = triangle.offset(m) + l - m;
            const std::size_t centre = static_cast<std::size_t>(l) * l + l;
            result[centre + m] = total.cosine[t];
            if (m > 0) result[centre - m] = total.sine[t];
        }
    return result;
}

std::vector<double> realHarmonics(double x, double y, double z, int degree) {
    UnitVectors point(1);
    point.x[0] = x;
    point.y[0] = y;
    point.z[0] = z;
    const double one = 1;
    return weightedHarmonicSums(point, std::span<const double>(&one, 1), degree, 1);
}

QuadratureErrors quadratureErrors(const UnitVectors& points, std::span<const double> weights,
                                  int degree, std::string name, double tolerance, int threads) {
    if (weights.size() != points.size())
        throw RunError("there are " + std::to_string(weights.size()) + " weights for " +
                       std::to_string(points.size()) + " points");
    QuadratureErrors errors;
    errors.weights = std::move(name);
    double sum = 0;
    for (double w : weights) {
        if (!std::isfinite(w)) throw RunError("a weight is not a finite number");
        sum += w;
    }
    if (!(sum > 0) || !std::isfinite(sum))
        throw RunError("the weights add up to " + std::to_string(sum) + ", not to a positive number");
    errors.weightSum = sum;
    // Scaled to the sphere's area, whatever convention the weights follow
    // (a sum of 1, of 4 pi, or cell areas that add up to 4 pi to rounding).
    const double scale = 4 * std::numbers::pi / sum;
    std::vector<double> scaled(weights.begin(), weights.end());
    for (double& w : scaled) w *= scale;
    const std::vector<double> sums = weightedHarmonicSums(points, scaled, degree, threads);
    errors.worstError.assign(degree + 1, 0);
    for (int l = 0; l <= degree; ++l)
        for (int m = -l; m <= l; ++m) {
            const double exact = l == 0 ? 2 * std::sqrt(std::numbers::pi) : 0;
            const double error = std::fabs(sums[static_cast<std::size_t>(l) * l + l + m] - exact);
            // NaN stays (max would drop it).
            if (!(error <= errors.worstError[l])) errors.worstError[l] = error;
        }
    while (errors.strength < degree && errors.worstError[errors.strength + 1] <= tolerance)
        ++errors.strength;
    return errors;
}

}  // namespace vorlanix
