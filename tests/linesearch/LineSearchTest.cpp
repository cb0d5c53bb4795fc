// Each line search on one-dimensional toy objectives phi(alpha) along the
// direction 1 from 0: exact trial sequences and counters where they are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "optim/UnconstrainedOptim.h"

namespace {
using Phi = std::function<double(double)>;

class LineProblem : public UnconstrainedOptim {
public:
    LineProblem(Phi phi, Phi slopeOf, double lowerBound = 0.0)
        : UnconstrainedOptim(1, lowerBound, 0.0, 0), phi_(std::move(phi)), slope_(std::move(slopeOf)) {
        x[0] = 0.0;
        fx = phi_(0.0);
        gx[0] = slope_(0.0);
        direction[0] = 1.0;
        gradientCurrent = 1;
        saveBase();
    }
    void evaluateF() override {
        fx = phi_(x[0]);
        trials.push_back(x[0]);
    }
    void evaluateG() override { gx[0] = slope_(x[0]); }

    std::vector<double> trials;

private:
    Phi phi_;
    Phi slope_;
};

enum class Search { Golden, BS, S, RS };

// One search from the start, with the slope phi'(0) unless given.
struct Outcome {
    double step = -123.0;  // what step held before the call
    double slope;
    double previousValue;
};

Outcome search(LineProblem& p, Search which, double previousValue = 1e30,
               std::optional<double> slope = std::nullopt) {
    Outcome o{-123.0, slope.value_or(p.gx[0]), previousValue};
    switch (which) {
        case Search::Golden: p.goldenSearch(o.step); break;
        case Search::BS: p.bsSearch(o.step, o.slope, o.previousValue); break;
        case Search::S: p.sSearch(o.step, o.slope, o.previousValue); break;
        case Search::RS: p.rsSearch(o.step, o.slope, o.previousValue); break;
    }
    return o;
}

const Search kDerivativeSearches[] = {Search::BS, Search::S, Search::RS};
const char* nameOf(Search s) {
    switch (s) {
        case Search::Golden: return "GOLDENSEARCH";
        case Search::BS: return "BSSEARCH";
        case Search::S: return "SSEARCH";
        default: return "RSSEARCH";
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
Phi parabolaAtHalf = [](double a) { return (a - 0.5) * (a - 0.5) + 1; };
Phi parabolaAtHalfSlope = [](double a) { return 2 * (a - 0.5); };
}  // namespace

// ---- why each search returned ----

TEST(LineSearches, NameTheTestThatEndedThem) {
    // The fixtures of the tests below, each ending one search on one test.
    struct Row {
        const char* fixture;
        Search search;
        std::function<LineProblem()> problem;
        std::optional<double> slope;
        SearchStop stop;
    };
    const auto line = [](double f0, double slope, double lowerBound) {
        return [=] {
            return LineProblem([=](double a) { return f0 + slope * a; },
                               [=](double) { return slope; }, lowerBound);
        };
    };
    const auto parabola = [] { return LineProblem(parabolaAtHalf, parabolaAtHalfSlope); };
    const auto flatOnce = [] {
        return LineProblem([](double a) { return -a + 0.4 * a * a; },
                           [](double a) { return -1 + 0.8 * a; }, -1e9);
    };
    std::vector<Row> rows;
    for (Search s : kDerivativeSearches) {
        rows.push_back({"vanishing slope", s, parabola, 5e-11, SearchStop::SlopeNegligible});
        rows.push_back({"lower bound at once", s, line(1, -2, 0), std::nullopt, SearchStop::LowerBound});
        rows.push_back({"exact parabola", s, parabola, std::nullopt, SearchStop::Accepted});
        rows.push_back({"curvature at once", s, flatOnce, std::nullopt, SearchStop::Accepted});
        rows.push_back({"rising line", s, line(1, 1, 0), -1.0, SearchStop::NoDecreaseLeft});
    }
    for (Search s : {Search::BS, Search::S})
        rows.push_back({"extrapolation", s, line(100, -1, 0), std::nullopt, SearchStop::LowerBound});
    rows.push_back({"constant", Search::Golden, line(2, 0, 0), std::nullopt, SearchStop::ValuesAgree});
    rows.push_back({"parabola", Search::Golden, parabola, std::nullopt, SearchStop::ValuesAgree});
    // Values 1e30 apart per unit step stay above epsilon down to one ulp.
    rows.push_back({"steep line", Search::Golden, line(0, -1e30, 0), std::nullopt,
                    SearchStop::IntervalStalled});
    for (const Row& row : rows) {
        LineProblem p = row.problem();
        search(p, row.search, 1e30, row.slope);
        EXPECT_EQ(p.lastSearchStop, row.stop) << nameOf(row.search) << " " << row.fixture;
    }
}

// ---- the contract shared by the searches that use slopes ----

TEST(DerivativeSearches, VanishingSlopeReturnsAtOnce) {
    for (Search s : kDerivativeSearches) {
        LineProblem p(parabolaAtHalf, parabolaAtHalfSlope);
        const Outcome o = search(p, s, 7.0, 5e-11);
        EXPECT_TRUE(p.trials.empty()) << nameOf(s);
        EXPECT_EQ(p.fEvalCount + p.gEvalCount, 0);
        EXPECT_EQ(o.previousValue, 1.25);
        EXPECT_EQ(o.step, -123.0);
        EXPECT_EQ(o.slope, 5e-11);
        EXPECT_EQ(p.x[0], 0.0);
    }
}

TEST(DerivativeSearches, FirstTrialAtTheLowerBoundStops) {
    for (Search s : kDerivativeSearches) {
        LineProblem p([](double a) { return 1 - 2 * a; }, [](double) { return -2.0; });
        const Outcome o = search(p, s);
        EXPECT_EQ(p.trials, std::vector<double>{1.0}) << nameOf(s);
        EXPECT_EQ(p.gEvalCount, 0);
        EXPECT_EQ(p.gradientCurrent, 0);
        EXPECT_EQ(p.fx, -1.0);
        EXPECT_EQ(o.step, 1.0);
        EXPECT_EQ(o.previousValue, 1.0);
        EXPECT_EQ(o.slope, -2.0);  // no gradient evaluated: left as it was
    }
}

TEST(DerivativeSearches, FirstTrialFailingWithTheExactParabola) {
    // f(1) = f0: both value tests fail; the parabola through value and slope
    // at 0 and the value at 1 is exact, its minimiser 0.5 has slope 0.
    // RSSEARCH sees a large decrease at 0.5 and makes one value-only step,
    // whose exact model lands on 0.5 again, before it evaluates the slope.
    struct Row {
        Search search;
        std::vector<double> trials;
    };
    const Row rows[] = {{Search::BS, {1.0, 0.5}}, {Search::S, {1.0, 0.5}}, {Search::RS, {1.0, 0.5, 0.5}}};
    for (const Row& row : rows) {
        LineProblem p(parabolaAtHalf, parabolaAtHalfSlope);
        const Outcome o = search(p, row.search);
        EXPECT_EQ(p.trials, row.trials) << nameOf(row.search);
        EXPECT_EQ(p.fEvalCount, static_cast<int>(row.trials.size()));
        EXPECT_EQ(p.gEvalCount, 1);
        EXPECT_EQ(p.gradientCurrent, 1);
        EXPECT_EQ(o.step, 0.5);
        EXPECT_EQ(o.slope, 0.0);
        EXPECT_EQ(o.previousValue, 1.25);
    }
}

TEST(DerivativeSearches, GiveUpReturnsAtTheFailedTrial) {
    // The slope handed in promises a descent that the values never show.
    for (Search s : kDerivativeSearches) {
        LineProblem p([](double a) { return 1 + a; }, [](double) { return 1.0; });
        const Outcome o = search(p, s, 1e30, -1.0);
        ASSERT_FALSE(p.trials.empty());
        EXPECT_EQ(o.step, p.trials.back()) << nameOf(s);
        EXPECT_EQ(p.x[0], o.step);
        EXPECT_EQ(p.fx, 1 + o.step);
        EXPECT_GT(p.fx, 1.0);
        EXPECT_LE(o.step, 1e-8);
        EXPECT_EQ(p.gEvalCount, 0);
        EXPECT_EQ(p.gradientCurrent, 0);
        EXPECT_EQ(o.slope, -1.0);
    }
}

TEST(DerivativeSearches, NaNValueOrSlopeStops) {
    for (Search s : kDerivativeSearches) {
        LineProblem nanValue([](double) { return kNaN; }, [](double) { return -1.0; });
        nanValue.fx = 100.0;
        search(nanValue, s, 1e30, -1.0);
        EXPECT_EQ(nanValue.trials, std::vector<double>{1.0}) << nameOf(s);

        // A small decrease, so that every search evaluates the slope at once.
        LineProblem nanSlope([](double a) { return 100 - 0.1 * a; }, [](double) { return kNaN; });
        const Outcome o = search(nanSlope, s, 1e30, -1.0);
        EXPECT_EQ(nanSlope.trials, std::vector<double>{1.0}) << nameOf(s);
        EXPECT_EQ(nanSlope.gEvalCount, 1);
        EXPECT_TRUE(std::isnan(o.slope));
    }
}

TEST(DerivativeSearches, PositiveSlopeSearchesBackwards) {
    for (Search s : kDerivativeSearches) {
        LineProblem p([](double a) { return (a + 0.5) * (a + 0.5) + 1; },
                      [](double a) { return 2 * (a + 0.5); });
        search(p, s, p.fx + 0.05);
        ASSERT_FALSE(p.trials.empty());
        EXPECT_NEAR(p.trials[0], -0.1, 1e-15) << nameOf(s);
    }
}

// ---- GOLDENSEARCH ----

TEST(GoldenSearch, ConstantObjective) {
    LineProblem p([](double) { return 2.0; }, [](double) { return 0.0; });
    const Outcome o = search(p, Search::Golden);
    EXPECT_EQ(p.trials, (std::vector<double>{1.05 * 0.38196601125, 1.05 * 0.61803398875}));
    EXPECT_EQ(o.step, 0.4010643118125);
    EXPECT_EQ(p.x[0], 0.6489356881875);
    EXPECT_EQ(p.fEvalCount, 2);
    EXPECT_EQ(p.gEvalCount, 0);
    EXPECT_EQ(p.gradientCurrent, 0);
}

TEST(GoldenSearch, NeverLooksBeyondItsInterval) {
    LineProblem p([](double a) { return (a - 3) * (a - 3); }, [](double a) { return 2 * (a - 3); });
    const Outcome o = search(p, Search::Golden);
    for (double t : p.trials) EXPECT_LE(t, 1.05);
    EXPECT_GT(o.step, 1.04);
    EXPECT_EQ(p.fEvalCount, static_cast<int>(p.trials.size()));
}

TEST(GoldenSearch, ClosesAroundTheMinimum) {
    LineProblem p(parabolaAtHalf, parabolaAtHalfSlope);
    const Outcome o = search(p, Search::Golden);
    EXPECT_NEAR(o.step, 0.5, 1e-4);
    // The loop ended on the value test.
    const size_t n = p.trials.size();
    EXPECT_LE(std::fabs(parabolaAtHalf(p.trials[n - 1]) - parabolaAtHalf(p.trials[n - 2])), 1e-8);
}

TEST(GoldenSearch, EndsWhenRoundingStopsTheIntervalFromShrinking) {
    // Noise of 1e-6, far above epsilon, keeps the two values apart for ever.
    LineProblem p(
        [](double a) {
            std::uint64_t bits;
            std::memcpy(&bits, &a, sizeof bits);
            return 1e6 * (a - 0.5) * (a - 0.5) + 1e-6 * static_cast<double>(bits & 1);
        },
        [](double) { return 0.0; });
    const Outcome o = search(p, Search::Golden);
    EXPECT_NEAR(o.step, 0.5, 1e-6);
    EXPECT_LT(p.fEvalCount, 200);
}

TEST(GoldenSearch, NaNEndsTheLoop) {
    LineProblem p([](double) { return kNaN; }, [](double) { return 0.0; });
    search(p, Search::Golden);
    EXPECT_EQ(p.fEvalCount, 2);
}

// ---- BSSEARCH ----

TEST(BsSearch, StraightLineExtrapolatesUpToTheLowerBound) {
    // Each cubic model is linear with c1 = -1, so each next trial is the
    // upper end alpha + 9 (alpha - alphaPrev); f(820) = -720 ends the search.
    LineProblem p([](double a) { return 100 - a; }, [](double) { return -1.0; });
    const Outcome o = search(p, Search::BS);
    EXPECT_EQ(p.trials, (std::vector<double>{1, 10, 91, 820}));
    EXPECT_EQ(p.fEvalCount, 4);
    EXPECT_EQ(p.gEvalCount, 3);
    EXPECT_EQ(o.step, 820);
    EXPECT_EQ(o.slope, -1);
    EXPECT_EQ(p.gradientCurrent, 0);
}

TEST(BsSearch, FirstTrialAcceptable) {
    LineProblem p([](double a) { return (a - 1) * (a - 1) + 1; }, [](double a) { return 2 * (a - 1); });
    const Outcome o = search(p, Search::BS);
    EXPECT_EQ(p.trials, std::vector<double>{1.0});
    EXPECT_EQ(p.gEvalCount, 1);
    EXPECT_EQ(p.gradientCurrent, 1);
    EXPECT_EQ(o.slope, 0.0);
}

TEST(BsSearch, ReversedInterval) {
    // The slope at 1 is positive: a = 1, b = 0, and sectioning works from a
    // towards b, with p near a.
    LineProblem p([](double a) { return (a - 0.7) * (a - 0.7); }, [](double a) { return 2 * (a - 0.7); });
    const Outcome o = search(p, Search::BS);
    ASSERT_EQ(p.trials.size(), 2u);
    EXPECT_EQ(p.trials[0], 1.0);
    EXPECT_NEAR(o.step, 0.7, 1e-12);
    EXPECT_EQ(p.gEvalCount, 2);
    EXPECT_EQ(p.gradientCurrent, 1);
}

// ---- SSEARCH ----

TEST(SSearch, ExtrapolatesByUpToTenTimesTheStep) {
    LineProblem p([](double a) { return 100 - a; }, [](double) { return -1.0; });
    const Outcome o = search(p, Search::S);
    EXPECT_EQ(p.trials, (std::vector<double>{1, 10, 100}));
    EXPECT_EQ(p.gEvalCount, 2);
    EXPECT_EQ(o.step, 100);
    EXPECT_EQ(p.gradientCurrent, 0);
}

TEST(SSearch, AcceptsOnTheCurvatureCondition) {
    LineProblem p([](double a) { return -a + 0.4 * a * a; }, [](double a) { return -1 + 0.8 * a; }, -1e9);
    const Outcome o = search(p, Search::S);
    EXPECT_EQ(p.trials, std::vector<double>{1.0});
    EXPECT_EQ(p.gEvalCount, 1);
    EXPECT_EQ(o.step, 1.0);
}

// ---- RSSEARCH ----

TEST(RsSearch, StepsBackWithoutANewEvaluation) {
    // The first trial lowers the objective by more than the threshold, so the
    // next comes from values alone: the parabola through 0 and 1 puts it at
    // the upper end 0.95 of the section interval. That trial passes but is
    // worse than 1: the search returns to 1 and evaluates the slope there.
    LineProblem p([](double a) { return -a + 0.4 * a * a; }, [](double a) { return -1 + 0.8 * a; }, -1e9);
    const Outcome o = search(p, Search::RS);
    EXPECT_EQ(p.trials, (std::vector<double>{1.0, 0.95}));
    EXPECT_EQ(p.fEvalCount, 2);
    EXPECT_EQ(p.gEvalCount, 1);
    EXPECT_EQ(o.step, 1.0);
    EXPECT_EQ(p.x[0], 1.0);
    EXPECT_EQ(p.fx, -1 + 0.4);
    EXPECT_EQ(p.gradientCurrent, 1);
}

TEST(RsSearch, DecreaseExactlyAtTheThresholdTakesTheGradientStep) {
    // Threshold max(|0 - 1| * 0.2 * 1, 1e-7) = 0.2; the slopes seen at the
    // trials are -0.2, which the curvature test accepts.
    LineProblem atThreshold([](double a) { return -0.2 * a; }, [](double) { return -0.2; }, -1e9);
    search(atThreshold, Search::RS, 1e30, -1.0);
    EXPECT_EQ(atThreshold.trials, std::vector<double>{1.0});
    EXPECT_EQ(atThreshold.gEvalCount, 1);

    LineProblem above([](double a) { return -0.2000001 * a; }, [](double) { return -0.2; }, -1e9);
    search(above, Search::RS, 1e30, -1.0);
    ASSERT_GE(above.trials.size(), 2u);
    EXPECT_EQ(above.fEvalCount, static_cast<int>(above.trials.size()));
}
