/*
 * Turns run settings into a filled point set that is ready to minimise. startingPointSet runs the
 * steps in order, and a step that throws ends the sequence, with the unique_ptr freeing any set
 * already built. A caller with its own points must fill the angles between buildPointSet and
 * checkNoCoincidentPoints, because the latter reads them.
 */
#include "sphere/runStart.h"

#include <memory>
#include <new>
#include <string>

#include "common/runError.h"
#include "sphere/configurations.h"
#include "sphere/runMemory.h"

std::unique_ptr<uniS2> buildPointSet(const RunSettings& settings) {
    requireRunMemory(settings.pointCount, settings.method);
    try {
        return std::make_unique<uniS2>(settings.pointCount, settings.metric, settings.method,
                                       settings.lineSearch);
    } catch (const std::bad_alloc&) {
        // The check above is only an estimate made beforehand, so an allocation can still fail
        // here; the error then names the point count.
        throw MemoryShortage("cannot allocate the vectors of " +
                             std::to_string(settings.pointCount) + " points");
    }
}

namespace {
void fillStart(uniS2& points, const RunSettings& settings) {
    switch (settings.start) {
        case RunSettings::Start::Polar: points.polarConfiguration(); break;
        case RunSettings::Start::Random: points.randomConfiguration(); break;
        case RunSettings::Start::Lattice:
            points.latticeConfiguration(static_cast<int>(settings.latticeM),
                                        static_cast<int>(settings.latticeN));
            break;
        case RunSettings::Start::File: points.readConfiguration(settings.inputFile.c_str()); break;
    }
}
}  // namespace

// A pair at distance 0 has an infinite energy, and no minimisation from
// there can end. Only "init", which just reports the energy, may start there.
void checkNoCoincidentPoints(const uniS2& points) {
    // Leaving here also spares "init" the quadratic scan over all pairs.
    if (points.method == kInitMethod) return;
    if (const auto pair = points.coincidentPair())
        throw coincidentStartPoints(pair->first, pair->second);
}

std::unique_ptr<uniS2> startingPointSet(const RunSettings& settings) {
    // Comes first, so that a lattice that does not fit is refused before memory is asked for and
    // before fillStart narrows m and n to int.
    if (settings.start == RunSettings::Start::Lattice)
        checkLatticeFits(settings.latticeM, settings.latticeN, settings.pointCount,
                         settings.latticeMWord, settings.latticeNWord);
    std::unique_ptr<uniS2> points = buildPointSet(settings);
    fillStart(*points, settings);
    checkNoCoincidentPoints(*points);
    return points;
}
