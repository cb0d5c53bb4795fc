#include "sphere/energy.h"

#include <cmath>

double sequentialEnergy(const double* x, int pointCount, int metric) {
    double f = 0.0;
    for (int i = 0; i < pointCount; ++i) {
        for (int j = i + 1; j < pointCount; ++j) {
            const double d2 = squaredChord(x, i, j);
            if (metric == 0) {
                f = f - std::log(d2 * 0.5);
            } else if (metric == 1) {
                f = 1 / d2 + f;
            } else {
                const double d4 = d2 * d2;
                f = 1 / d4 + f;
            }
        }
    }
    return f;
}

void sequentialGradient(const double* x, int pointCount, int metric, double* gradient) {
    for (int k = 0; k < pointCount; ++k) {
        gradient[2 * k + 1] = 0.0;
        gradient[2 * k] = 0.0;
    }
    for (int i = 0; i < pointCount; ++i) {
        for (int j = i + 1; j < pointCount; ++j) {
            const auto [dLongitude, dLatitude, sLatitude, a, b, c, d2] =
                pairAngles(x[2 * i], x[2 * i + 1], x[2 * j], x[2 * j + 1]);
            // 1/D is -dE/d(d2) of the pair's term.
            const double d = metric == 0 ? d2 : metric == 1 ? d2 * d2 : d2 * d2 * d2 * 0.5;
            const double p = std::sin(dLongitude) * (a + b) / d;
            gradient[2 * i] = gradient[2 * i] - p;
            gradient[2 * j] = p + gradient[2 * j];
            const double q = std::sin(dLatitude) * (1 + c);
            const double r = std::sin(sLatitude) * (1 - c);
            gradient[2 * i + 1] = (r - q) / d + gradient[2 * i + 1];
            gradient[2 * j + 1] = (r + q) / d + gradient[2 * j + 1];
        }
    }
}
