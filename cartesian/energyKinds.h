#pragma once

// Each energy kind of the unit-vector engine, defined once: the pair energy
// phi(d2) and its slope phi'(d2) as functions of the squared chord
// d2 = |u_i - u_j|^2. The reference loops (double), the long-double
// yardstick and the engine's guarded gradient all take a pair's terms from
// here; the engine's lane forms (pairRows.inc) are faster evaluations of the
// same functions, tested against these.
//
// A kind is one explicit specialisation of EnergyKind; there is no primary
// definition, so a kind added to PairMetric::Kind without its definition does
// not compile where withEnergyKind dispatches to it.
//
// Each operation is written in the order the engine has always used: the bits
// of every evaluation follow from it.

#include <cmath>
#include <type_traits>

#include "cartesian/pairMetric.h"

namespace vorlanix {

template <class Real>
struct PairTerm {
    Real value;  // phi(d2)
    Real slope;  // phi'(d2)
};

template <PairMetric::Kind>
struct EnergyKind;

// -log(d2/2): the exact engine's logarithmic energy.
template <>
struct EnergyKind<PairMetric::Kind::L> {
    template <class Real>
    static PairTerm<Real> term(Real d2, Real /*s*/) {
        return {-std::log(d2 / 2), -1 / d2};
    }
    // 2 phi'(d2) delta, for pairs whose slope overflows although this
    // product does not: no factor overflows before the product does.
    static double gradientTerm(double d2, double delta, double /*s*/) { return -2 * (delta / d2); }
    // d2 |phi'(d2)|, the energy's stiffness at a neighbour's distance.
    static double stiffness(double /*d2*/, double /*s*/) { return 1; }
};

// 1/d2: Riesz s = 2.
template <>
struct EnergyKind<PairMetric::Kind::H> {
    template <class Real>
    static PairTerm<Real> term(Real d2, Real /*s*/) {
        return {1 / d2, -1 / (d2 * d2)};
    }
    static double gradientTerm(double d2, double delta, double /*s*/) {
        return (-2 * (delta / d2)) / d2;
    }
    // The Riesz kinds share the power law (s/2) d2^(-s/2), so that a named
    // kind and its "s=" spelling give one temperature.
    static double stiffness(double d2, double s) { return s / 2 * std::pow(d2, -s / 2); }
};

// 1/d2^2: Riesz s = 4.
template <>
struct EnergyKind<PairMetric::Kind::G> {
    template <class Real>
    static PairTerm<Real> term(Real d2, Real /*s*/) {
        const Real inverse2 = 1 / (d2 * d2);
        return {inverse2, -2 * inverse2 / d2};
    }
    static double gradientTerm(double d2, double delta, double /*s*/) {
        return ((-4 * (delta / d2)) / d2) / d2;
    }
    static double stiffness(double d2, double s) { return s / 2 * std::pow(d2, -s / 2); }
};

// 1/d: Riesz s = 1, the Coulomb energy of the Thomson problem.
template <>
struct EnergyKind<PairMetric::Kind::C> {
    template <class Real>
    static PairTerm<Real> term(Real d2, Real /*s*/) {
        const Real inverse = 1 / std::sqrt(d2);
        return {inverse, -0.5 * inverse / d2};
    }
    static double gradientTerm(double d2, double delta, double /*s*/) {
        const double inverse = 1 / std::sqrt(d2);
        return ((-1 * (delta * inverse)) * inverse) * inverse;
    }
    static double stiffness(double d2, double s) { return s / 2 * std::pow(d2, -s / 2); }
};

// d^-s for any other real s > 0.
template <>
struct EnergyKind<PairMetric::Kind::Riesz> {
    template <class Real>
    static PairTerm<Real> term(Real d2, Real s) {
        const Real value = std::pow(d2, -s / 2);
        return {value, -s / 2 * value / d2};
    }
    static double gradientTerm(double d2, double delta, double s) {
        return (-s * (delta / d2)) * std::pow(d2, -s / 2);
    }
    static double stiffness(double d2, double s) { return s / 2 * std::pow(d2, -s / 2); }
};

// Calls visit(std::integral_constant<PairMetric::Kind, K>{}) for the kind
// K = kind: the one switch from a kind known at run time to its definition.
template <class Visit>
decltype(auto) withEnergyKind(PairMetric::Kind kind, Visit&& visit) {
    using Kind = PairMetric::Kind;
    switch (kind) {
        case Kind::L: return visit(std::integral_constant<Kind, Kind::L>{});
        case Kind::H: return visit(std::integral_constant<Kind, Kind::H>{});
        case Kind::G: return visit(std::integral_constant<Kind, Kind::G>{});
        case Kind::C: return visit(std::integral_constant<Kind, Kind::C>{});
        case Kind::Riesz: return visit(std::integral_constant<Kind, Kind::Riesz>{});
    }
    // Not reached: the switch names every kind, and the compiler says so
    // (-Wswitch) when one is added.
    __builtin_unreachable();
}

// The terms of one pair of the metric's kind.
template <class Real>
PairTerm<Real> pairTermOf(const PairMetric& metric, Real d2) {
    return withEnergyKind(metric.kind, [&](auto kind) {
        return EnergyKind<decltype(kind)::value>::term(d2, static_cast<Real>(metric.s));
    });
}

}  // namespace vorlanix
