#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cartesian/unitVectors.h"
#include "search/searchRandom.h"
#include "search/takeStep.h"

namespace vorlanix {

// Moves aimed at the defects of a minimum (points with other than six
// neighbours): minima past a few hundred points are lattices that differ in
// where their scars lie and how they are shaped, which moving every point
// at random rarely changes and moving the few points of highest energy
// changes only where those sit.
//
// From this many points the search mixes them with its displacements and
// re-placements. Below it the search keeps its mix of those two alone, with
// which it reaches every published minimum up to 200 points in seconds.
constexpr std::size_t kDefectMovesFrom = 201;

// How often a walker has made each move and how often it reached a lower
// minimum than the one it moved from: the counts that weight the choice.
struct MoveTally {
    std::int64_t tries = 0, lower = 0;
};
constexpr std::size_t kMoveKinds = 5;
using MoveTallies = std::array<MoveTally, kMoveKinds>;
inline std::size_t moveIndex(MoveKind move) { return static_cast<std::size_t>(move); }

// The move of a hop: without defect moves (fewer than kDefectMovesFrom
// points, or directions) by the mix alone, with one uniform draw as ever;
// with them, each kind in proportion to its prior share times its rate of
// reaching a lower minimum, (1 + lower) / (2 + tries), so that the moves
// that pay at this size and stage are made more often. Counts, not times:
// the choice is the same on every machine.
MoveKind chooseMove(const MoveMix& mix, bool defectMoves, const MoveTallies& tallies,
                    SearchRandom& random);

bool usesDefectMoves(std::size_t points, bool antipodal);

// Applies a defect move to `points`, a minimum; returns the move made,
// which is another when the configuration has nothing for it to act on (no
// dislocation to glide, no tessellation): a cap rotation, or else a
// displacement of every point by `step`.
MoveKind moveDefects(UnitVectors& points, MoveKind move, double step, SearchRandom& random);

}  // namespace vorlanix
