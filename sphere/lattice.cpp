// The icosahedral lattice starting configuration.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "common/errorLine.h"
#include "common/runError.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"

long long latticePointCount(long long m, long long n) {
    if (m < 0 || n < 0 || (m == 0 && n == 0)) return -1;
    // Beyond this 10 (m^2 + mn + n^2) + 2 would overflow; no Np comes near.
    constexpr long long kLargest = 300000000;
    if (m > kLargest || n > kLargest) return LLONG_MAX;
    return 10 * (m * m + m * n + n * n) + 2;
}

void checkLatticeFits(long long m, long long n, long long pointCount, const std::string& mWord,
                      const std::string& nWord) {
    std::string name = "L " + std::to_string(m) + " " + std::to_string(n);
    // Words that are not the numbers they were read as ("L a b" is L 0 0)
    // are shown as given, so that the user sees which words were at fault.
    const bool asRead = (mWord.empty() || mWord == std::to_string(m)) &&
                        (nWord.empty() || nWord == std::to_string(n));
    if (!asRead) name = "L " + quotedName(mWord) + " " + quotedName(nWord) + " (read as " + name + ")";
    const long long count = latticePointCount(m, n);
    if (count < 0)
        throw RunError("the lattice " + name +
                       " has no points: m and n must be non-negative and not both 0");
    if (count != pointCount) {
        const std::string points =
            count == LLONG_MAX ? "more than 10^18" : std::to_string(count);
        throw RunError("the lattice " + name + " has " + points + " points, but Np is " +
                       std::to_string(pointCount) + " (Np must be 10*(m*m+m*n+n*n)+2)");
    }
}

namespace {
struct Flags {
    bool face[20] = {};
    bool edge[12][12] = {};
};

bool isWhole(double value) { return value == std::floor(value); }

// Fills face f, the triangle of vertex i (at P), vertex a and vertex b, and
// appends its points that no earlier face has produced. In lattice
// coordinates (s, t), the point P + s u + t v, the vertices are i = (0, 0),
// a = (m, n) and b = (-n, m + n); edge a-b is m s + (m + n) t = T.
int fillFace(int m, int n, int i, int a, int b, int f, Flags& flags, double* xs, double* ys,
             double* zs, int count) {
    const int T = m * m + n * n + m * n;
    const bool doneIA = flags.edge[i][a];
    const bool doneIB = flags.edge[i][b];
    const bool doneAB = flags.edge[a][b];

    const double* P = icosahedronVertices[i];
    double A[3];
    double B[3];
    double u[3];
    double v[3];
    for (int c = 0; c < 3; ++c) {
        A[c] = icosahedronVertices[a][c] - P[c];
        B[c] = icosahedronVertices[b][c] - P[c];
    }
    for (int c = 0; c < 3; ++c) {
        u[c] = ((m + n) * A[c] - n * B[c]) / T;
        v[c] = (n * A[c] + m * B[c]) / T;
    }
    auto append = [&](double px, double py, double pz) {
        xs[count] = px;
        ys[count] = py;
        zs[count] = pz;
        ++count;
    };

    // The ray from P along v (s = 0).
    const double R = static_cast<double>(T) / (m + n);
    int last = static_cast<int>(std::floor(R));
    if (m == 0 || n == 0) {
        // Then v runs along edge i-a (m = 0) or i-b (n = 0) and the ray ends
        // on the far vertex: the vertex has its own point, and the edge's
        // inner points belong to the first face that reaches the edge.
        const bool rayEdgeDone = (m == 0) ? doneIA : doneIB;
        last = rayEdgeDone ? 0 : last - 1;
    } else if (doneAB && isWhole(R)) {
        --last;
    }
    for (int k = 1; k <= last; ++k) append(k * v[0] + P[0], k * v[1] + P[1], k * v[2] + P[2]);

    // s > 0: between edge i-a (t = s n / m) and edge a-b.
    for (int s = 1; s <= m - 1; ++s) {
        const double lo = static_cast<double>(s * n) / m;
        const double hi = static_cast<double>(T - s * m) / (m + n);
        int first = static_cast<int>(std::ceil(lo));
        if (doneIA && isWhole(lo)) ++first;
        int end = static_cast<int>(std::floor(hi));
        if (doneAB && isWhole(hi)) --end;
        for (int t = first; t <= end; ++t)
            append((s * u[0] + P[0]) + t * v[0], (s * u[1] + P[1]) + t * v[1],
                   (s * u[2] + P[2]) + t * v[2]);
    }
    // s < 0: between edge i-b (t = -s (m + n) / n) and edge a-b.
    for (int s = 1 - n; s <= -1; ++s) {
        const double lo = static_cast<double>(-s * (m + n)) / n;
        const double hi = static_cast<double>(T - s * m) / (m + n);
        int first = static_cast<int>(std::ceil(lo));
        if (doneIB && isWhole(lo)) ++first;
        int end = static_cast<int>(std::floor(hi));
        if (doneAB && isWhole(hi)) --end;
        for (int t = first; t <= end; ++t)
            append((s * u[0] + P[0]) + t * v[0], (s * u[1] + P[1]) + t * v[1],
                   (s * u[2] + P[2]) + t * v[2]);
    }

    flags.edge[i][a] = flags.edge[a][i] = true;
    flags.edge[i][b] = flags.edge[b][i] = true;
    flags.edge[b][a] = flags.edge[a][b] = true;
    flags.face[f] = true;
    return count;
}
}  // namespace

int latticePoints(int m, int n, double* xs, double* ys, double* zs) {
    Flags flags;
    int count = 0;
    for (int i = 0; i < 12; ++i) {
        xs[count] = icosahedronVertices[i][0];
        ys[count] = icosahedronVertices[i][1];
        zs[count] = icosahedronVertices[i][2];
        ++count;
        for (int j = 0; j < 5; ++j) {
            const int f = vertexFaces[i][j];
            if (flags.face[f]) continue;
            count = fillFace(m, n, i, vertexNeighbours[i][j], vertexNeighbours[i][(j + 1) % 5], f,
                             flags, xs, ys, zs, count);
        }
    }
    return count;
}

void normaliseToSphere(int count, double* xs, double* ys, double* zs) {
    for (int i = 0; i < count; ++i) {
        const double r = std::sqrt(xs[i] * xs[i] + ys[i] * ys[i] + zs[i] * zs[i]);
        xs[i] = xs[i] / r;
        ys[i] = ys[i] / r;
        zs[i] = zs[i] / r;
    }
}

int latticeUnitPoints(int m, int n, double* xs, double* ys, double* zs) {
    const int count = latticePoints(m, n, xs, ys, zs);
    normaliseToSphere(count, xs, ys, zs);
    return count;
}

double latticeLongitude(double X, double Y) {
    // The ten-decimal constants are the stored values, deliberately, not
    // full-precision multiples of pi.
    constexpr double kPi10 = 3.1415926536;
    constexpr double kHalfPi10 = 1.5707963268;
    constexpr double kThreeHalvesPi10 = 4.7123889804;
    // On the polar axis every longitude is right; 0 avoids atan(0/0).
    if (X == 0.0 && Y == 0.0) return 0.0;
    if (std::fabs(X) > std::fabs(Y)) {
        const double longitude = std::atan(Y / X);
        return X < 0 ? kPi10 + longitude : longitude;
    }
    const double h = std::atan(X / Y);
    if (Y > 0) return kHalfPi10 - h;
    if (X > 0) return -h - kHalfPi10;
    return kThreeHalvesPi10 - h;
}

void uniS2::latticeConfiguration(int m, int n) {
    // The coordinates and the angles need room for exactly pointCount points.
    checkLatticeFits(m, n, pointCount);
    double* xs = x.data();
    std::vector<double> ys(static_cast<std::size_t>(pointCount));
    std::vector<double> zs(static_cast<std::size_t>(pointCount));
    latticeUnitPoints(m, n, xs, ys.data(), zs.data());
    for (int i = 0; i < pointCount; ++i) {
        const double longitude = latticeLongitude(xs[i], ys[i]);
        const double latitude = std::asin(zs[i]);
        ys[i] = longitude;
        zs[i] = latitude;
    }
    for (int k = pointCount - 1; k >= 0; --k) {
        x[2 * k] = ys[k];
        x[2 * k + 1] = zs[k];
    }
}
