#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cartesian/unitVectors.h"
#include "search/minimaRecord.h"

namespace vorlanix {

// The distinct minima of one run with their points, for a store: told apart
// by the record's rule, each keeping the lowest energy found and its points
// (the earlier find of two equal energies), the lowest `capacity` kept.
class RunMinima {
public:
    struct Entry {
        FoundMinimum found;
        UnitVectors points;
    };

    explicit RunMinima(std::size_t capacity, double relativeTolerance = MinimaRecord::kDefaultTolerance)
        : capacity_(capacity), tolerance_(relativeTolerance) {}

    void add(const FoundMinimum& found, const UnitVectors& points);
    const std::vector<Entry>& entries() const { return entries_; }  // ascending energy

private:
    std::size_t capacity_;
    double tolerance_;
    std::vector<Entry> entries_;
};

}  // namespace vorlanix
