#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/farField.h"
#include "cartesian/pairMetric.h"
#include "cartesian/relaxation.h"
#include "hop/searchOptions.h"
#include "pointfiles/pointFile.h"

namespace vorlanix {

// What `vorlanix-hop NP METRIC [options]` asks for.
struct HopSettings {
    enum class Start {
        Uniform,  // uniform random points from --seed (the default)
        Random,   // the main program's R
        Polar,    // the main program's P
        Lattice,  // the main program's L m n, written L:m,n
        Fibonacci,  // the spherical Fibonacci points, for large NP
        File,
        Store,    // the best of the store (--db) for NP and METRIC, written db
    };

    int pointCount = 0;
    PairMetric metric;
    Start start = Start::Uniform;
    long latticeM = 0, latticeN = 0;
    std::string inputFile;
    std::optional<PointFormat> inputFormat;  // none: as the file's content shows
    std::uint64_t seed = 1;
    // Each in the format its name's extension says (outputFormatFor):
    // otherwise angle pairs for the configuration, x y z for the vectors.
    std::optional<std::string> outputFile;  // none: S2<metric>-<NP>.hop
    std::optional<std::string> vectorsFile;
    std::optional<double> gradientTolerance;  // none: the relaxation's relative default
    int maxIterations = 100000;
    int threads = 0;  // 0: every core
    FarFieldUse farField = FarFieldUse::Automatic;
    Preconditioner preconditioner = Preconditioner::Automatic;
    // Basin hopping: hops per walker after the first relaxation; 0 is one
    // relaxation (with --time, a time limit on it); none: the search's
    // default budget unless --time or --target stops it.
    std::optional<long long> hops;
    HopSearchOptions search;
};

// The command line, parsed: settings to run, or a text to print and end.
struct HopCommandLine {
    enum class Action { Run, Print };
    Action action = Action::Run;
    HopSettings settings;
    std::string text;  // to print: the help text or the version line
    // For standard error: options given in an old spelling.
    std::vector<std::string> notes;
};

// Parses the arguments after the program name. Throws RunError with one line
// (no program prefix) for an unknown option, a missing or extra argument, or
// a bad value.
// program names the command in the help and version texts.
HopCommandLine parseHopCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& program = "vorlanix-hop");

// The default output file: S2<metric>-<points>.hop.
std::string defaultHopOutputName(const PairMetric& metric, int pointCount);

}  // namespace vorlanix
