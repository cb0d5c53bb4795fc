// Random and polar starting configurations.
#include "sphere/configurations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "sphere/uniS2.h"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSouthPole = -1.5707963267948966;

constexpr std::uint32_t advance(std::uint32_t state) { return state * 22695477u + 1u; }

// A run starts from state 1 with one value drawn and thrown away. Doing that
// draw at compile time makes the generator ready before any other static
// initialiser could use it, and a run needs no call to set it up.
constexpr std::uint32_t kRunStartState = advance(1u);

constinit std::uint32_t randomState = kRunStartState;

// Longitudes sit at the front of x, latitudes in their own array; going
// downward moves every longitude before its slot is overwritten (2k >= k).
void interleave(double* x, const double* latitudes, int count) {
    for (int k = count - 1; k >= 0; --k) {
        x[2 * k] = x[k];
        x[2 * k + 1] = latitudes[k];
    }
}

// The layout has one ring at the south pole only when K is 0, and then no
// latitude step is needed.
double latitudeStep(int ringParameter, double ringShift) {
    return ringParameter > 0 ? (kPi - ringShift) / ringParameter : 0.0;
}

// s = sqrt(3) K with a single rounding to double; the ring size is
// floor(s cos(phi) + 1/2) with the cosine, the product and the sum in long
// double, so that the half-integer cases (K = 9 at +-pi/6) come out as the
// extended product decides.
double ringScale(int ringParameter) {
    return static_cast<double>(sqrtl(3.0L) * static_cast<long double>(ringParameter));
}

int ringSize(double scale, double latitude) {
    const long double product =
        static_cast<long double>(scale) * cosl(static_cast<long double>(latitude)) + 0.5L;
    const int size = static_cast<int>(std::floor(static_cast<double>(product)));
    return std::max(1, size);
}
}  // namespace

int nextRandom() {
    randomState = advance(randomState);
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

void resetRandom() { randomState = kRunStartState; }

void randomAngles(int count, double* longitudes, double* latitudes) {
    for (int i = 0; i < count; ++i) {
        const int r1 = nextRandom();
        longitudes[i] = r1 * kTwoPi / 32767;
        const int r2 = nextRandom();
        const double sine = 2 * r2 / 32767.0 - 1;
        latitudes[i] = std::asin(sine);
    }
}

int polarRingTotal(int ringParameter, double ringShift) {
    const double scale = ringScale(ringParameter);
    const double step = latitudeStep(ringParameter, ringShift);
    double latitude = kSouthPole;
    int total = 0;
    for (int j = 0; j <= ringParameter; ++j) {
        total += ringSize(scale, latitude);
        latitude = latitude + step;
    }
    return total;
}

int polarRings(int ringParameter, double ringShift, double* longitudes, double* latitudes) {
    const double scale = ringScale(ringParameter);
    const double step = latitudeStep(ringParameter, ringShift);
    double latitude = kSouthPole;
    int count = 0;
    for (int j = 0; j <= ringParameter; ++j) {
        const int size = ringSize(scale, latitude);
        const double longitudeStep = kTwoPi / size;
        // Odd rings start half a step round, so neighbouring rings stagger.
        double longitude = (j % 2 == 1) ? longitudeStep * 0.5 : 0.0;
        for (int p = 0; p < size; ++p) {
            longitudes[count] = longitude;
            latitudes[count] = latitude;
            ++count;
            longitude = longitude + longitudeStep;
        }
        latitude = latitude + step;
    }
    return count;
}

namespace {
// Stage 2: a trial value t in [0, o] stands for the layout (c, t) below
// p = pi/f and for (f, t - o) from p on, so that t = 0 is (c, 0) and t = o is
// (f, 0), and the count grows with t in between.
struct ShiftScale {
    int low;
    double split;  // p
    double top;    // o

    void layout(double t, int& ringParameter, double& ringShift) const {
        if (t < split) {
            ringParameter = low;
            ringShift = t;
        } else {
            ringParameter = low + 1;
            ringShift = t - top;
        }
    }
};

int shiftSearch(int pointCount, int low, int lowCount, int highCount, int& ringParameter,
                double& ringShift) {
    const int high = low + 1;
    const double split = kPi / high;
    const double top = kPi / low + split;
    const ShiftScale scale{low, split, top};

    double lo = 0.0;
    double hi = top;
    int countLo = lowCount;
    int countHi = highCount;
    const double rootNp = std::sqrt(static_cast<double>(pointCount));
    double rootLo = std::sqrt(static_cast<double>(countLo));
    double rootHi = std::sqrt(static_cast<double>(countHi));

    for (int trial = 12; trial >= 1; --trial) {
        double t = 0.0;
        switch (trial % 3) {
            case 0:  // linear in the counts
                t = (static_cast<double>(countHi - pointCount) * lo +
                     static_cast<double>(pointCount - countLo) * hi) /
                    static_cast<double>(countHi - countLo);
                break;
            case 1:  // linear in the square roots of the counts
                t = ((rootHi - rootNp) * lo + (rootNp - rootLo) * hi) / (rootHi - rootLo);
                break;
            default:  // a fixed point of the bracket, off its middle
                t = (0.7 * lo + 1.3 * hi) * 0.5;
                break;
        }
        int trialParameter = 0;
        double trialShift = 0.0;
        scale.layout(t, trialParameter, trialShift);
        const int count = polarRingTotal(trialParameter, trialShift);
        if (count == pointCount) {
            ringParameter = trialParameter;
            ringShift = trialShift;
            return pointCount;
        }
        if (count < pointCount) {
            lo = t;
            countLo = count;
            rootLo = std::sqrt(static_cast<double>(count));
        } else {
            hi = t;
            countHi = count;
            rootHi = std::sqrt(static_cast<double>(count));
        }
    }
    // The nearer count wins; a tie goes to the larger one.
    if (pointCount - countLo < countHi - pointCount) {
        scale.layout(lo, ringParameter, ringShift);
        return countLo;
    }
    scale.layout(hi, ringParameter, ringShift);
    return countHi;
}
}  // namespace

int polarRingSearch(int pointCount, int& ringParameter, double& ringShift) {
    ringShift = 0.0;
    // Below two points the first guess would be K = 0, which has no latitude
    // step to search with; its layout is the single point at the south pole.
    if (pointCount < 2) {
        ringParameter = 0;
        return 1;
    }
    int c = static_cast<int>(std::floor(std::sqrt(pointCount * 0.90661831368993655276)));
    int f = c + 1;
    int countC = 0;
    int countF = 0;
    bool haveC = false;
    bool haveF = false;
    for (;;) {
        if (!haveC) {
            countC = polarRingTotal(c, 0.0);
            haveC = true;
            if (countC == pointCount) {
                ringParameter = c;
                return pointCount;
            }
        }
        if (!haveF) {
            countF = polarRingTotal(f, 0.0);
            haveF = true;
            if (countF == pointCount) {
                ringParameter = f;
                return pointCount;
            }
        }
        if (countC > pointCount) {
            // Window down by its width.
            const int width = f - c;
            f = c;
            c = c - width;
            countF = countC;
            haveC = false;
        } else if (countF < pointCount) {
            // Window up by its width.
            const int width = f - c;
            c = f;
            f = f + width;
            countC = countF;
            haveF = false;
        } else if (f - c <= 1) {
            return shiftSearch(pointCount, c, countC, countF, ringParameter, ringShift);
        } else {
            c = (c + f) / 2;
            haveC = false;
        }
    }
}

void uniS2::randomConfiguration() {
    std::vector<double> latitudes(static_cast<std::size_t>(pointCount));
    randomAngles(pointCount, x.data(), latitudes.data());
    interleave(x.data(), latitudes.data(), pointCount);
}

void uniS2::polarConfiguration() {
    int ringParameter = 0;
    double ringShift = 0.0;
    const int count = polarRingSearch(pointCount, ringParameter, ringShift);
    // The layout found may have more or fewer points than asked for: the
    // vectors follow it, so every coordinate belongs to a point.
    if (count != pointCount) setPointCount(count);
    std::vector<double> latitudes(static_cast<std::size_t>(count));
    polarRings(ringParameter, ringShift, x.data(), latitudes.data());
    interleave(x.data(), latitudes.data(), count);
}
