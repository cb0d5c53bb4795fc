// The tile loops of pairRows.inc, compiled once per vector path.
//
// Each path is its own namespace with its own lane type, and the AVX2 one is
// compiled with AVX2 enabled by a pragma over its whole region, so nothing of
// it can be inlined into, or shared with, the baseline code (a separate file
// built with -mavx2 could share inline functions of the standard library with
// the baseline through the linker). FMA stays off in both: the bits must not
// depend on the path. The energy kinds' definitions are included above
// that region, so what the loops call of them is baseline code on both paths.
#include "cartesian/pairKernel.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "cartesian/energyKinds.h"

namespace vorlanix::pairKernel {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace avx2 {
namespace {

typedef double FourDoubles __attribute__((vector_size(32)));
typedef std::uint64_t FourBits __attribute__((vector_size(32)));

// Four lanes in one 256-bit register.
struct Lanes {
    using Doubles = FourDoubles;
    using Bits = FourBits;

    static Doubles broadcast(double a) { return Doubles{a, a, a, a}; }
    static Bits broadcastBits(std::uint64_t a) { return Bits{a, a, a, a}; }
    static Doubles make(double a, double b, double c, double d) { return Doubles{a, b, c, d}; }
    static Bits makeBits(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
        return Bits{a, b, c, d};
    }
    static Doubles load(const double* p) {
        Doubles v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(double* p, Doubles v) { std::memcpy(p, &v, sizeof v); }
    static double lane(Doubles v, std::size_t k) { return v[k]; }
    static std::uint64_t bitsLane(Bits v, std::size_t k) { return v[k]; }
    static Bits bits(Doubles v) { return reinterpret_cast<Bits>(v); }
    static Doubles fromBits(Bits v) { return reinterpret_cast<Doubles>(v); }
    static Doubles sqrt(Doubles v) { return _mm256_sqrt_pd(v); }
    // Each lane (double)(1.0f / sqrtf((float)v)).
    static Doubles singleReciprocalSqrt(Doubles v) {
        const __m128 f = _mm256_cvtpd_ps(v);
        return _mm256_cvtps_pd(_mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(f)));
    }
    static Bits less(Doubles a, Doubles b) { return reinterpret_cast<Bits>(a < b); }
    static bool anyBits(Bits v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }
};

#include "cartesian/pairRows.inc"

}  // namespace
}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace baseline {
namespace {

typedef double TwoDoubles __attribute__((vector_size(16)));
typedef std::uint64_t TwoBits __attribute__((vector_size(16)));

// The same four lanes as two 128-bit halves: lanes 0 and 1 low, 2 and 3 high.
struct FourDoubles {
    TwoDoubles low, high;
};
struct FourBits {
    TwoBits low, high;
};

inline FourDoubles operator+(FourDoubles a, FourDoubles b) { return {a.low + b.low, a.high + b.high}; }
inline FourDoubles operator-(FourDoubles a, FourDoubles b) { return {a.low - b.low, a.high - b.high}; }
inline FourDoubles operator*(FourDoubles a, FourDoubles b) { return {a.low * b.low, a.high * b.high}; }
inline FourDoubles operator/(FourDoubles a, FourDoubles b) { return {a.low / b.low, a.high / b.high}; }
inline FourBits operator+(FourBits a, FourBits b) { return {a.low + b.low, a.high + b.high}; }
inline FourBits operator-(FourBits a, FourBits b) { return {a.low - b.low, a.high - b.high}; }
inline FourBits operator<<(FourBits a, int shift) { return {a.low << shift, a.high << shift}; }
inline FourBits operator&(FourBits a, FourBits b) { return {a.low & b.low, a.high & b.high}; }
inline FourBits operator|(FourBits a, FourBits b) { return {a.low | b.low, a.high | b.high}; }
inline FourBits operator~(FourBits a) { return {~a.low, ~a.high}; }
inline FourBits operator>>(FourBits a, int shift) { return {a.low >> shift, a.high >> shift}; }

struct Lanes {
    using Doubles = FourDoubles;
    using Bits = FourBits;

    static Doubles broadcast(double a) { return {TwoDoubles{a, a}, TwoDoubles{a, a}}; }
    static Bits broadcastBits(std::uint64_t a) { return {TwoBits{a, a}, TwoBits{a, a}}; }
    static Doubles make(double a, double b, double c, double d) {
        return {TwoDoubles{a, b}, TwoDoubles{c, d}};
    }
    static Bits makeBits(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
        return {TwoBits{a, b}, TwoBits{c, d}};
    }
    static Doubles load(const double* p) {
        Doubles v;
        std::memcpy(&v.low, p, sizeof v.low);
        std::memcpy(&v.high, p + 2, sizeof v.high);
        return v;
    }
    static void store(double* p, Doubles v) {
        std::memcpy(p, &v.low, sizeof v.low);
        std::memcpy(p + 2, &v.high, sizeof v.high);
    }
    static double lane(Doubles v, std::size_t k) { return k < 2 ? v.low[k] : v.high[k - 2]; }
    static std::uint64_t bitsLane(Bits v, std::size_t k) { return k < 2 ? v.low[k] : v.high[k - 2]; }
    static Bits bits(Doubles v) {
        return {reinterpret_cast<TwoBits>(v.low), reinterpret_cast<TwoBits>(v.high)};
    }
    static Doubles fromBits(Bits v) {
        return {reinterpret_cast<TwoDoubles>(v.low), reinterpret_cast<TwoDoubles>(v.high)};
    }
    static Doubles sqrt(Doubles v) { return {_mm_sqrt_pd(v.low), _mm_sqrt_pd(v.high)}; }
    // Each lane (double)(1.0f / sqrtf((float)v)), the four in one register.
    static Doubles singleReciprocalSqrt(Doubles v) {
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(v.low), _mm_cvtpd_ps(v.high));
        const __m128 r = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(f));
        return {_mm_cvtps_pd(r), _mm_cvtps_pd(_mm_movehl_ps(r, r))};
    }
    static Bits less(Doubles a, Doubles b) {
        return {reinterpret_cast<TwoBits>(a.low < b.low), reinterpret_cast<TwoBits>(a.high < b.high)};
    }
    static bool anyBits(Bits v) { return (v.low[0] | v.low[1] | v.high[0] | v.high[1]) != 0; }
};

#include "cartesian/pairRows.inc"

}  // namespace
}  // namespace baseline

double tileBaseline(const TileTask& task) { return baseline::tileOfTask(task); }
double tileAvx2(const TileTask& task) { return avx2::tileOfTask(task); }

GuardedRow guardedRowBaseline(const double* x, const double* y, const double* z, std::size_t n,
                              const PairMetric& metric, std::size_t i) {
    return baseline::guardedRowOfTask(x, y, z, n, metric, i);
}

}  // namespace vorlanix::pairKernel
