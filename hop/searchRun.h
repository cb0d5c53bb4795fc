#pragma once

#include <cstdio>

#include "hop/hopCommandLine.h"
#include "hop/hopPlatform.h"

namespace vorlanix {

// The exit status of a search whose results were written but whose last
// checkpoint was not: 2 keeps its meaning that nothing was made or changed.
constexpr int kResultsWithoutCheckpoint = 3;

// Whether the settings ask for basin hopping rather than one relaxation.
bool searchRequested(const HopSettings& settings);

// A basin-hopping run of vorlanix-hop: the search, the best configuration
// written as a relaxation's would be, the minima and checkpoint files, and the
// report. Returns 0; kResultsWithoutCheckpoint when everything but the
// checkpoint was written (its error on err); or 128 + the signal after an
// interruption (files and report written first). Throws RunError. The platform decides which walkers
// this process runs and who writes (see HopPlatform).
int runSearchCommand(const HopSettings& settings, std::FILE* out, std::FILE* err,
                     HopPlatform& platform);

}  // namespace vorlanix
