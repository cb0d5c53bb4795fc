#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"
#include "cartesian/defectMap.h"
#include "cartesian/delaunay.h"
#include "inspect/quadrature.h"
#include "pointfiles/pointFile.h"
#include "inspect/pointGroup.h"

// What a point set on the unit sphere looks like: energies, separation and
// covering, the neighbour counts and cell areas of its Voronoi cells, and its
// defects. Everything is measured on unit vectors, so that close pairs keep
// their digits; the energies of the program's own angle evaluation can be
// added beside them. Works on points in memory (a binding calls the same
// functions as the command), points indexed from 0 in their given order.

namespace vorlanix {

struct InspectOptions {
    bool energies = true;
    // Riesz exponents whose energies are wanted beside L, H, G and C.
    std::vector<double> rieszExponents;
    // The energies L, H, G also by the program's exact evaluation of the
    // angles (sphere/energy.h), bit for bit what Vorlanix computes for them.
    bool exactEnergies = false;
    int shortestPairs = 5;  // how many of the closest pairs to list
    int threads = 0;        // cap on the energy threads; 0: OpenMP's limit
    // The points as a quadrature rule (inspect/quadrature.h): its errors on
    // the harmonics up to this degree with equal weights, with the cell
    // areas as weights (where there are cells) and with quadratureWeights
    // (one per point, where given).
    std::optional<int> quadratureDegree;
    double quadratureTolerance = kQuadratureTolerance;
    std::vector<double> quadratureWeights;
    // The points are directions (axes): everything is measured on their 2N
    // points +u_i, -u_i (points N .. 2N-1 are the opposites), and the
    // nearest angle between two axes is added.
    bool antipodal = false;
    bool pointGroup = true;
    double pointGroupTolerance = kPointGroupTolerance;
    // Told at the start of each phase of the work ("energy H", ...), for a
    // progress display.
    std::function<void(std::string_view phase)> phaseStarted;
};

struct EnergyValue {
    std::string metric;  // "L", "H", "G", "C" or "s=<value>"
    double value = 0;
};

struct ClosePair {
    int first = 0, second = 0;  // first < second
    double chord = 0;
};

// Measures that need the Voronoi cells: only for point sets whose hull is a
// solid (see DelaunayOutcome).
struct CellMeasures {
    SphericalDelaunay delaunay;
    std::vector<double> cellArea;  // per point, steradians; they add up to 4 pi
    // Relative to the mean area 4 pi / N.
    double cellAreaMin = 0, cellAreaMax = 0, cellAreaStdDev = 0;
    // The covering radius: the largest distance from a point of the sphere
    // to its nearest point, which is the largest circumradius of a Delaunay
    // face, as a chord and as an angle (radians).
    double coveringChord = 0, coveringAngle = 0;
    int charge = 0;  // sum over the points of 6 - neighbour count
    // Groups of two or more bound defects; and the defects bound to none.
    std::vector<DefectGroup> scars;
    int isolatedFives = 0, isolatedSevens = 0, isolatedOthers = 0;
    std::vector<int> scarOf;  // per point the index of its scar, or -1

    int neighbourCount(int point) const { return delaunay.neighbourCount(point); }
    int pointsWithNeighbours(int count) const;
    int pointsWithNeighboursFrom(int count) const;  // count or more
    int facesWithMoreThanThreeCorners() const;
};

enum class InputLayout { Angles, UnitVectors };

struct Inspection {
    int pointCount = 0;
    InputLayout layout = InputLayout::Angles;
    UnitVectors points;
    std::vector<double> angles;  // longitude, latitude per point

    // What the points came as, where a file gave them: its format
    // ("x y z", "XYZ", ...), and what the reading did beside (vectors scaled
    // to unit length, columns and weights left unused), one note each.
    std::string input;
    std::vector<std::string> inputNotes;

    std::vector<EnergyValue> energies;       // from the unit vectors
    std::vector<EnergyValue> exactEnergies;  // the program's angle evaluation

    // Per point its nearest neighbour's chord (+inf for a lone point).
    std::vector<double> nearestChord;
    double nearestChordMin = 0, nearestChordMax = 0;
    std::vector<ClosePair> shortestPairs;  // increasing chord

    std::optional<CellMeasures> cells;
    std::string whyNoCells;  // when cells is empty

    std::vector<QuadratureErrors> quadrature;  // equal weights, area, file
    double quadratureTolerance = 0;

    // For directions: their count N (the points are 2N), and the smallest
    // and largest over the axes of the angle to the nearest other axis,
    // radians. 0 for a point set.
    int directions = 0;
    double nearestAxisAngleMin = 0, nearestAxisAngleMax = 0;
    std::optional<PointGroup> pointGroup;
    double pointGroupTolerance = 0;

    // Covering radius over half the minimum distance (chords); 0 without
    // cells.
    double meshRatio() const;
};

// Every measure of the points. Throws RunError for a point set that is
// empty.
Inspection inspect(const UnitVectors& points, const InspectOptions& options = {},
                   InputLayout layout = InputLayout::UnitVectors);
// The same for longitude and latitude pairs in radians.
Inspection inspectAngles(std::span<const double> angles, const InspectOptions& options = {});

// The points of a file as pointfiles/pointFile.h reads them: angle pairs
// measured with the angles as read (the exact energies are those of the
// file's own numbers), vectors as unit vectors. The file's weights are the
// quadrature's where options asks for a quadrature (the command passes them
// as quadratureWeights), and otherwise named as not used.
Inspection inspectFile(const PointFileContents& file, const InspectOptions& options);
// Directions: the measures of their 2N points (see InspectOptions::antipodal).
Inspection inspectDirections(const UnitVectors& directions, const InspectOptions& options,
                             InputLayout layout = InputLayout::UnitVectors);

// The summary, one "name: value" item a line.
std::string textReport(const Inspection& inspection);
// The same summary as one JSON object.
std::string jsonReport(const Inspection& inspection);
// Per point: index, longitude, latitude, x, y, z, neighbour count, cell
// area, nearest chord; a header line first.
std::string csvTable(const Inspection& inspection);

enum class CellColouring { Neighbours, Area };

// Two orthographic views of the Voronoi cells, the near and the far
// hemisphere, with a legend. Needs the cells (throws RunError without).
std::string svgPicture(const Inspection& inspection, const std::string& title,
                       CellColouring colouring = CellColouring::Neighbours);

}  // namespace vorlanix
