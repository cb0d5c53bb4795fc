#pragma once

#include "cartesian/unitVectors.h"
#include "pointfiles/pointFile.h"

// Point sets between the files of pointfiles/pointFile.h and the unit-vector
// engine.

namespace vorlanix {

// The points as unit vectors: the file's vectors as they are (the reader
// has scaled them to unit length), angle pairs converted (fromAngles).
UnitVectors unitVectorsOf(const PointSet& points);
// The vectors as a point set to write.
PointSet pointSetOf(const UnitVectors& points);

}  // namespace vorlanix
