#pragma once

#include <optional>
#include <string>
#include <utility>

#include "optim/UnconstrainedOptim.h"
#include "sphere/parallelEnergy.h"

// The methods by their codes, the integer that uniS2::method holds.
enum class Method { Dfp = 0, Bfgs = 1, Pr = 2, Prr = 3, Fr = 4, Frr = 5, Init = 6 };
inline constexpr int kInitMethod = static_cast<int>(Method::Init);

// The words of the method and line-search codes, in code order, each in a
// fixed entry with room for its terminator: the one table of each.
inline constexpr char methodNames[7][5] = {"dfp", "bfgs", "pr", "prr", "fr", "frr", "init"};
inline constexpr char lineSearchNames[4][13] = {"GOLDENSEARCH", "BSSEARCH", "SSEARCH",
                                                "RSSEARCH"};

// The method of a code; throws std::invalid_argument for a code of none.
Method methodOfCode(int code);

// Np points on the unit sphere, each held as an angle pair, with one of three
// pair energies as the objective. Point k is x[2k] (longitude) and x[2k+1]
// (latitude, -pi/2 at the south pole), radians, never normalised.
class uniS2 : public UnconstrainedOptim {
public:
    uniS2(int pointCount, int metric, int method, int lineSearchMethod);

    void evaluateF() override;
    void evaluateG() override;

    int pointCount;
    int metric;  // 0 L: -log(d2/2), 1 H: 1/d2, 2 G: 1/d2^2
    int method;  // code into methodNames

    // Changes the number of points; dim and the vectors follow it.
    void setPointCount(int count);

    // Starting configurations.
    void randomConfiguration();
    void polarConfiguration();
    void latticeConfiguration(int m, int n);
    void readConfiguration(const char* fileName);

    void writeConfiguration(const char* fileName) const;
    void writeDefaultConfiguration() const;
    std::string defaultOutputName() const;

    // Runs the method of `method` with lineSearchMethod; "init" only
    // evaluates the energy, uncounted.
    int optimize();

    // Two points at squared chord distance 0, whose pair energy is infinite.
    std::optional<std::pair<int, int>> coincidentPair() const;

    // Buffers of the parallel energy and gradient, kept between evaluations.
    PairWorkspace pairWorkspace;
};
