#pragma once

#include <optional>
#include <vector>

#include "linesearch/interpolation.h"

// The line searches by their codes, the integer that lineSearchMethod holds
// (their words are lineSearchNames, sphere/uniS2.h).
enum class LineSearch { Golden = 0, Bs = 1, S = 2, Rs = 3 };

// The search of a code, or nothing for a code of none: a method then makes
// no search, x stays at xBase and the decrease test ends the run.
std::optional<LineSearch> lineSearchOfCode(int code);

// Why a method ended, the first of its stop tests that fired in its last
// iteration.
enum class MethodStop {
    DecreaseTooSmall,   // the energy fell by less than epsilon
    GradientTooSmall,   // conjugate gradients: |gx|^2 at xBase below epsilon
    CurvatureGuard,     // dfp, bfgs: the update's denominators below epsilon
    MonitorStopped,     // the monitor asked to stop (an interruption)
};

// Why a line search returned, the test that ended it.
enum class SearchStop {
    SlopeNegligible,  // the slope at xBase too small to search along; no trial
    LowerBound,       // a trial reached fLowerBound (or its value was NaN)
    Accepted,         // a trial met the curvature condition (or its slope was NaN)
    NoDecreaseLeft,   // nothing above epsilon left to gain between a and the trial
    ValuesAgree,      // golden section: the two interior values within epsilon (or NaN)
    IntervalStalled,  // golden section: rounding stopped the interval shrinking
};

// Throws RunError when the n x n matrix of dfp or bfgs (methodName) needs
// more memory than the machine has.
void requireInverseHessianMemory(const char* methodName, unsigned long long n);

// Observer of a running minimisation. The methods call it once per finished
// iteration; a monitor that asks to stop makes the method end as if its own
// stop test had fired. With no monitor (the default) a run is unchanged.
class MethodMonitor {
public:
    virtual ~MethodMonitor() = default;
    // Called after the gradient refresh and the method's update of an
    // iteration. previousValue is the objective value at xBase.
    virtual void iterationDone(int iterationCount, double fx, double previousValue,
                               int fEvalCount, int gEvalCount) = 0;
    virtual bool stopRequested() const = 0;
};

// The minimised problem: current point, its value and gradient, the working
// vectors of one line search, the counters and the constant parameters of all
// methods and line searches.
//
// Notation of the line searches, book to code: alpha -> step, phi(alpha) -> fx
// after moveAlongLine(alpha), phi'(0) -> slope, phi(0) -> f0.
class UnconstrainedOptim {
public:
    UnconstrainedOptim(int dim, double fLowerBound, double fReference, int lineSearchMethod);
    virtual ~UnconstrainedOptim() = default;
    UnconstrainedOptim(const UnconstrainedOptim&) = delete;
    UnconstrainedOptim& operator=(const UnconstrainedOptim&) = delete;

    virtual void evaluateF() = 0;  // sets fx, nothing else
    virtual void evaluateG() = 0;  // sets gx, nothing else

    int dim;
    std::vector<double> x;
    double fx = 0.0;
    std::vector<double> gx;
    int iterationCount;
    int fEvalCount;
    int gEvalCount;
    int lineSearchMethod;
    double fLowerBound;
    double fReference;
    std::vector<double> xBase;
    std::vector<double> direction;
    std::vector<double> gBase;
    int gradientCurrent = 0;

    // The constants are the stored values, deliberately: the golden-section
    // fractions are the eleven-decimal pair that adds up to exactly 1 as
    // decimals, not the full-precision (sqrt(5)-1)/2.
    const double epsilon = 1e-8;
    const double goldenRatio = 0.61803398875;
    const double goldenComplement = 0.38196601125;
    const double rho = 0.01;
    const double sigma = 0.2;
    const double tau1 = 9.0;
    const double tau2 = 0.1;
    const double tau3 = 0.5;
    const double sectionLowFraction = 0.05;
    const double sectionHighFraction = 0.05;
    const double expandMinFactor = 1.05;
    const double expandMaxFactor = 10.0;
    const double limitLowFraction = 0.0025;
    const double limitHighFraction = 0.5;

    // Not part of the numerical state: an optional observer of the methods,
    // and why the last method run ended (for its tests; no output uses it).
    MethodMonitor* monitor = nullptr;
    std::optional<MethodStop> lastStop;
    std::optional<SearchStop> lastSearchStop;  // of the last line search

    // Changes the number of variables; all five vectors follow it.
    void resize(int newDim);

    void moveAlongLine(double step);
    double directionalDerivative() const;
    void saveBase();

    // Evaluations made by a method or a line search, with their counting.
    void countedEvaluateF();
    void countedEvaluateG();

    // Line searches along direction from xBase.
    void goldenSearch(double& step);
    void bsSearch(double& step, double& slope, double& previousValue);
    void sSearch(double& step, double& slope, double& previousValue);
    void rsSearch(double& step, double& slope, double& previousValue);

    // The intervals from which SSEARCH and RSSEARCH draw their trials.
    Interval sectionInterval(double u, double v) const {
        return innerInterval(u, v, sectionLowFraction, sectionHighFraction);
    }
    Interval expandInterval(double alpha, double mu) const;
    Interval limitInterval(double alpha, double b) const {
        return innerInterval(alpha, b, limitLowFraction, limitHighFraction);
    }

    // Methods; each returns the decimal order of fx - fReference above epsilon.
    int dfp(int lineSearch);
    int bfgs(int lineSearch);
    int fletcherReeves(int lineSearch, int restart);
    int polakRibiere(int lineSearch, int restart);
    int fletcherReevesRestart(int lineSearch);
    int polakRibiereRestart(int lineSearch);

protected:
    // The entry shared by the three searches that use slopes: f0, g0 and the
    // step bound mu, with the first trial step written to step. Empty when
    // the slope is too small to search along (previousValue is then f0).
    struct SearchStart {
        double f0;
        double g0;
        double mu;
    };
    std::optional<SearchStart> enterSearch(double& step, double slope, double& previousValue);
    // phi(alpha): moves to xBase + alpha direction and evaluates there.
    double valueAt(double alpha);
    // phi'(alpha) at the present point, with the gradient evaluated there.
    double slopeHere();

    // After a trial that passed the value tests and whose slope g failed the
    // curvature test: the next trial of SSEARCH and RSSEARCH, from the cubic
    // through a and alpha, and the branch that chose it. After sectionBack
    // the caller moves b to the old a.
    enum class AfterSlope { sectionBack, extrapolate, sectionTowardsB };
    AfterSlope trialAfterSlope(double& step, double a, double fa, double ga, double alpha, double f,
                               double g, double b, double mu) const;

    // The shared frame of the six methods.
    void startMethod(double& previousValue);
    void searchAlongDirection(int lineSearch, double& step, double& slope, double& previousValue);
    void refreshGradient();
    bool decreaseTooSmall(double previousValue) const;
    bool monitorStops(double previousValue);
    // Records reason unless an earlier test of the iteration fired first.
    static void stopFor(std::optional<MethodStop>& stop, MethodStop reason) {
        if (!stop) stop = reason;
    }
    // The end of every method, whatever made it stop: back to the start of the
    // last search if that search raised the energy (or made it NaN), then the
    // result. previousValue is the energy at xBase.
    int finishMethod(double previousValue, MethodStop stop);
    void endAtTheLowerPoint(double previousValue);
    int methodResult() const;
    int conjugateGradient(int lineSearch, bool polakRibiereCoefficient, bool restarting);
    int variableMetric(int lineSearch, bool bfgsCorrection);
};
